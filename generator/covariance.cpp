// The manual covariance proof: an impl that asserts, field by field, that each
// field converts to its `'a` form, for types whose covariance the compiler
// cannot see through generic field types.
#include <cstddef>
#include <vector>

#include "quote/quote.hpp"
#include "generator/generate.hpp"
#include "generator/lifetime.hpp"
#include "generator/visitor.hpp"
#include "structure/structure.hpp"

namespace zarn_derive::generate {

namespace {

using quote::Binding;
using quote::Fill;
using quote::StaticTemplate;

// How the proof treats one field.
// - Moved: the field's type is the same in `Self` and `Output` (it writes no
//   lifetime but `'static` and those its own binders declare): nothing to show.
// - Runtime: the field converts by its own type's impl, to a type that must be
//   a subtype of its type in `Output`; a type naming a type parameter asks for
//   that impl in a where-bound.
// - Direct: the field's type in `Self` must be a subtype of its type in
//   `Output`, which rustc checks without any impl. For types whose conversion
//   by the runtime's impls cannot give the field's type in `Output`: a
//   `'static`, a function pointer with lifetimes of its own or a trait object
//   outside every reference's referent (the impls shorten every lifetime there
//   and have none for those types), and, beside a type parameter, a trait
//   object whose lifetime is its reference's (`&'x dyn Tr`, which the impl
//   gives as `&'a (dyn Tr + 'static)`).
enum class Form { Moved, Runtime, Direct };

struct Examined {
  const syntax::Node* ty = nullptr;  // the field's type as declared
  Form form = Form::Moved;
  bool mentions_param = false;
  std::vector<TokenTree> ty_static;  // the field's type in `Self`
  std::vector<TokenTree> ty_out;     // the field's type in `Output`
  // A third form of the type, when one of the two below is neither of those.
  std::vector<TokenTree> ty_other;
  // What `transform`'s assertion compares with (Runtime), and `Output` in the
  // where-bound (Runtime, with a parameter): one of the three lists above.
  const std::vector<TokenTree>* ty_asserted = nullptr;
  const std::vector<TokenTree>* bound_output = nullptr;
};

// Fills `e`, fresh (its lists empty), for the field type `ty`; the types are
// printed straight into its lists. `static_lifetime` is `'static`.
void examine(syntax::NodePtr ty, const visitor::TypeParamSet& params, const ImplParts& parts,
             syntax::NodePtr static_lifetime, Examined& e) {
  e.ty = ty;
  const visitor::ParamMentions mentions = visitor::check_type_for_parameters(*ty, params);
  e.mentions_param = mentions.type_param;
  const bool lifetime = mentions.lifetime;
  if (!e.mentions_param && !lifetime) return;
  // Types for which the plain conversion through the runtime's impls is known
  // not to give the field's type in `Output` (see `Form`), or whose where-bound
  // no impl can meet: a lifetime in a referent, which the reference impl keeps
  // `'static`; a projection, which rustc may normalize in a use but not in the
  // bound (and which needs no conversion without a lifetime).
  const LifetimeSites sites = lifetime_sites(*ty);
  // A trait object whose lifetime is the reference's is a referent with a
  // lifetime too, one that no where-bound can write as the impl gives it.
  const bool direct = sites.static_outside_referent || sites.binder_part_outside_referent ||
                      (e.mentions_param && sites.object_lifetime_of_reference);
  const bool mended = direct || sites.elided_in_binder || sites.static_in_referent_unsure ||
                      (e.mentions_param && sites.lifetime_in_referent) ||
                      (e.mentions_param && !lifetime && sites.projection);
  if (mended && !lifetime) return;
  e.form = direct ? Form::Direct : Form::Runtime;
  // A type that writes no lifetime outside its expressions (which keep theirs)
  // is its own form for every lifetime: it is printed as it is, each form
  // still printed on its own.
  const bool rewrite = sites.any_lifetime;
  // Room for a usual field type's tokens in each form (and below, in the
  // third), grown once.
  e.ty_static.reserve(8);
  e.ty_out.reserve(8);
  syntax::print_to(rewrite ? *replace_lifetime(ty, static_lifetime) : *ty, e.ty_static);
  const syntax::Node* const out = rewrite ? replace_lifetime_keeping_static(ty, parts.lifetime_node) : ty;
  syntax::print_to(*out, e.ty_out);
  if (!mended) {
    // Without a `'static` to keep, the type with every lifetime replaced is
    // `out` again.
    e.ty_other.reserve(8);
    syntax::print_to(rewrite && sites.any_static ? *replace_lifetime(ty, parts.lifetime_node) : *out, e.ty_other);
    e.ty_asserted = &e.ty_other;
    if (e.mentions_param) e.bound_output = lifetime ? &e.ty_other : &e.ty_static;
  } else if (!direct) {
    e.ty_asserted = &e.ty_out;
    if (e.mentions_param) {
      e.ty_other.reserve(8);
      syntax::print_to(
          rewrite ? *replace_lifetime_outside_referents(ty, parts.lifetime_node, static_lifetime) : *ty,
          e.ty_other);
      e.bound_output = &e.ty_other;
    }
  }
}

// Both methods need each field type examined: the first keeps what it
// printed for the second. Both walk the fields in the same order: one
// entry per field, made by the first walk and read again, from the start,
// by the second.
struct ExaminedFields {
  // Room for `count` fields, the number of bindings of the walk.
  ExaminedFields(const visitor::TypeParamSet& params_, const ImplParts& parts_, std::size_t count)
      : params(params_), parts(parts_), list(new Examined[count]), capacity(count) {}
  ~ExaminedFields() { delete[] list; }
  ExaminedFields(const ExaminedFields&) = delete;
  ExaminedFields& operator=(const ExaminedFields&) = delete;

  const visitor::TypeParamSet& params;
  const ImplParts& parts;
  // `'static`, made for the first field that needs it and shared by all.
  syntax::NodePtr static_lifetime = nullptr;
  Examined* list;
  std::size_t capacity;
  std::size_t made = 0;  // entries examined so far
  std::size_t next = 0;

  const Examined& of(syntax::NodePtr ty);
};

const Examined& ExaminedFields::of(syntax::NodePtr ty) {
  if (next == made) {
    if (made == capacity) panic("more fields than bindings");
    if (!static_lifetime) static_lifetime = static_lt();
    examine(ty, params, parts, static_lifetime, list[made++]);
  }
  if (list[next].ty != ty) panic("the fields were walked in another order");
  return list[next++];
}

// Appends one of the per-field templates to `out`, filled with the types
// `$TY_STATIC`, `$TY_OUT` and `$TY_A` (each copied), the runtime's path
// `$ZARN`, the impl's lifetime `$LT` and the binding `$B` and `$BIND`; each
// template takes those it names.
void expand_field(const StaticTemplate& field_template, const std::vector<TokenTree>& ty_static,
                  const std::vector<TokenTree>& ty_out, const std::vector<TokenTree>& ty_a,
                  const ImplParts& parts, const Ident& binding, std::vector<TokenTree>& out) {
  const Binding fills[] = {{"TY_STATIC", Fill::tokens(ty_static)},
                           {"TY_OUT", Fill::tokens(ty_out)},
                           {"TY_A", Fill::tokens(ty_a)},
                           {"ZARN", Fill::tokens(parts.runtime)},
                           {"LT", Fill::tokens(parts.lifetime_tokens)},
                           {"B", Fill::tree(binding)},
                           {"BIND", Fill::tree(binding)}};
  field_template.expand_into(out, fills, fills + sizeof fills / sizeof fills[0]);
}

// Appends `TY_STATIC: zarn::Viradedi<'a, Output = TY_OUT>,` with the
// runtime's path to `out`, written as the parser prints the predicate: both
// types are printed trees already, so the predicate is put together directly
// instead of being parsed and printed again.
void push_field_bound(const Examined& e, const ImplParts& parts, std::vector<TokenTree>& out) {
  static constinit const StaticTemplate bound("$TY_STATIC: $ZARN::Viradedi<$LT, Output = $TY_OUT>,");
  expand_field(bound, e.ty_static, *e.bound_output, e.ty_static, parts, parts.name, out);
}

// `#[repr(packed)]` or `#[repr(packed(N))]`, alone or among other hints.
bool is_packed(const DeriveItem& item) {
  for (const ItemAttribute& attr : item.attrs) {
    if (attr.form != ItemAttribute::Form::List || !attr.list || attr.path.size() != 1 ||
        attr.path[0].text() != "repr") {
      continue;
    }
    for (const TokenTree& t : attr.list->stream_ref().trees()) {
      if (t.is_ident() && t.ident().text() == "packed") return true;
    }
  }
  return false;
}

// transform: asserts for the field of `binding` that its conversion has the
// field's `'a` type (`context`: the ExaminedFields).
std::vector<TokenTree> borrowed_proof(const void* context, const FieldBinding& binding) {
  ExaminedFields& examined = *static_cast<ExaminedFields*>(const_cast<void*>(context));
  const Examined& e = examined.of(binding.field().type);
  static constinit const StaticTemplate borrowed_binding(
      "let _: &$TY_A = &<$TY_STATIC as $ZARN::Viradedi<$LT>>::transform($B);");
  static constinit const StaticTemplate borrowed_direct("let _: &$TY_OUT = $B;");
  std::vector<TokenTree> out;
  if (e.form != Form::Moved) {
    const bool runtime = e.form == Form::Runtime;
    expand_field(runtime ? borrowed_binding : borrowed_direct, e.ty_static, e.ty_out,
                 runtime ? *e.ty_asserted : e.ty_out, examined.parts, binding.name(), out);
  }
  return out;
}

}  // namespace

TokenStream manual_covariance_impl(const DeriveItem& item, const ImplParts& parts) {
  StructureWalk walk = StructureWalk::create(item);

  visitor::TypeParamSet params;
  for (std::size_t i = 0; i < parts.type_params.size(); ++i) params.insert(parts.type_params[i]);

  walk.set_bind_mode(BindMode::Move);

  std::size_t fields = 0;
  for (const VariantWalk& variant : walk.variants()) fields += variant.bindings().size();
  ExaminedFields examined(params, parts, fields);

  // transform_owned: one proof per field that the conversion keeps its type,
  // none of which takes the field out of the value (which a type with `Drop`
  // forbids), then the value read as `Output`. A field's proof is a function
  // pointer from its type in `Self` to its type in `Output`: its own impl's
  // `transform_owned`, or the identity. Fields with a type parameter that
  // convert by their impl also need their `'static` type to convert to the
  // `'a` one.
  static constinit const StaticTemplate by_impl(
      "let _: fn($TY_STATIC) -> $TY_OUT = <$TY_STATIC as $ZARN::Viradedi<$LT>>::transform_owned;");
  static constinit const StaticTemplate by_subtyping("let _: fn($TY_STATIC) -> $TY_OUT = |$BIND| $BIND;");
  std::vector<TokenTree> field_bounds;
  std::vector<TokenTree> owned_proofs;
  for (const VariantWalk& variant : walk.variants()) {
    for (const FieldBinding& binding : variant.bindings()) {
      const Examined& e = examined.of(binding.field().type);
      if (e.form == Form::Moved) continue;
      const bool runtime = e.form == Form::Runtime;
      if (runtime && e.mentions_param) push_field_bound(e, parts, field_bounds);
      // The walker's binding name, which yields to the item's const
      // parameters, at the call site like the rest of the proof (by_subtyping).
      Ident name = binding.name();
      name.set_span(Span::call_site());
      expand_field(runtime ? by_impl : by_subtyping, e.ty_static, e.ty_out, e.ty_out, parts, name, owned_proofs);
    }
  }

  // transform: assert for every such field that its conversion has the
  // field's `'a` type.
  examined.next = 0;
  std::vector<TokenTree> borrowed_arms = walk.arms_per_binding(borrowed_proof, &examined);

  // `self` is a reference here, and a match without arms does not cover a
  // reference to an enum without variants: such an enum is matched through it.
  static constinit const StaticTemplate self_value("self");
  static constinit const StaticTemplate deref_self("*self");
  std::vector<TokenTree> borrowed_self =
      (item.kind == DeriveItem::Kind::Enum && item.variants.empty() ? deref_self : self_value).expand({});

  static constinit const StaticTemplate transform_body(R"(
    if false { match $BORROWED_SELF { $BORROWED_ARMS } }
    unsafe { ::core::mem::transmute(self) }
  )");
  // The fields of a packed struct may be unaligned, and rustc refuses to
  // borrow them: `transform` then converts without the match. The proof
  // stands all the same in `transform_owned`, whose proofs take no field.
  static constinit const StaticTemplate packed_transform_body("unsafe { ::core::mem::transmute(self) }");
  // `Output` is `Self` with another lifetime, so the value is read as it
  // (rustc 1.63 cannot tell a generic type's size for a transmute of
  // the value; `make` reads it back the same way). `cast` finds `Output` from
  // the return type, which names it.
  static constinit const StaticTemplate owned_body(
      "$OWNED_PROOFS unsafe { ::core::ptr::read((&*::core::mem::ManuallyDrop::new(self) as *const Self).cast()) }");
  // The proofs open the body: its template is expanded after them, in place.
  owned_body.expand_into(owned_proofs, {{"OWNED_PROOFS", Fill()}});
  std::vector<TokenTree> transform =
      is_packed(item) ? packed_transform_body.expand({})
                      : transform_body.expand({{"BORROWED_SELF", Fill::tokens(std::move(borrowed_self))},
                                               {"BORROWED_ARMS", Fill::tokens(std::move(borrowed_arms))}});
  return one_lifetime_impl(parts, std::move(field_bounds), std::move(transform), std::move(owned_proofs));
}

}  // namespace zarn_derive::generate
