// The manual covariance proof: an impl that asserts, field by field, that each
// field converts to its `'a` form, for types whose covariance the compiler
// cannot see through generic field types.
#include <tuple>
#include <utility>
#include <vector>

#include "quote/quote.hpp"
#include "generator/generate.hpp"
#include "generator/lifetime.hpp"
#include "generator/visitor.hpp"
#include "structure/structure.hpp"

namespace zarn_derive::generate {

namespace {

using quote::Fill;
using quote::Template;

std::vector<TokenTree> printed(const syntax::NodePtr& node) {
  std::vector<TokenTree> out;
  syntax::print_to(*node, out);
  return out;
}

// What one field type needs: whether it mentions a type parameter (P) or a
// lifetime other than `'static` (L), and when either holds, its `'static`
// form printed.
struct FieldType {
  bool mentions_param = false;
  bool mentions_lifetime = false;
  std::vector<TokenTree> ty_static;
};

FieldType examine(const syntax::NodePtr& ty, const visitor::TypeParamSet& params) {
  FieldType f;
  std::tie(f.mentions_param, f.mentions_lifetime) = visitor::check_type_for_parameters(*ty, params);
  if (f.mentions_param || f.mentions_lifetime) f.ty_static = printed(replace_lifetime(ty, static_lt()));
  return f;
}

// The type with every lifetime the impl's, printed.
std::vector<TokenTree> a_form(const syntax::NodePtr& ty, const ImplParts& parts) {
  return printed(replace_lifetime(ty, parts.lifetime_node()));
}

// `#[repr(packed)]` or `#[repr(packed(N))]`, alone or among other hints.
bool is_packed(const DeriveItem& item) {
  for (const ItemAttribute& attr : item.attrs) {
    if (attr.form != ItemAttribute::Form::List || !attr.list || attr.path.size() != 1 ||
        attr.path[0].text() != "repr") {
      continue;
    }
    for (const TokenTree& t : attr.list->stream().trees()) {
      if (t.is_ident() && t.ident().text() == "packed") return true;
    }
  }
  return false;
}

}  // namespace

TokenStream manual_covariance_impl(const DeriveItem& item, const ImplParts& parts) {
  StructureWalk walk = StructureWalk::create(item);

  visitor::TypeParamSet params;
  for (const Ident& name : parts.type_params) params.insert(name);

  std::vector<std::vector<TokenTree>> field_bounds;
  walk.set_bind_mode(BindMode::Move);

  // transform_owned: rebuild every variant, converting each field that
  // mentions a parameter or a lifetime; such fields with a type parameter
  // also need their `'static` type to convert to the `'a` one.
  static const Template owned_field(
      "<$TY_STATIC as zarn::Viradedi<$LT>>::transform_owned($BIND)");
  static const Template field_bound_a("$TY_STATIC: zarn::Viradedi<$LT, Output = $TY_A>");
  static const Template field_bound_static("$TY_STATIC: zarn::Viradedi<$LT, Output = $TY_STATIC>");
  // A fill is consumed by its expansion: each expansion gets its own.
  const auto lt = [&parts] { return Fill::tokens(parts.lifetime_tokens()); };
  std::vector<TokenTree> owned_arms = walk.arms_per_variant([&](const VariantWalk& variant) {
    return variant.build_constructor([&](const FieldDecl& field, std::size_t index) {
      // The walker's binding, at the call site like the rest of the written
      // conversion (its pattern name is located at the field).
      Ident name = variant.bindings()[index].name();
      name.set_span(Span::call_site());
      const TokenTree bind(std::move(name));
      FieldType f = examine(field.type, params);
      if (f.mentions_param) {
        std::vector<TokenTree> bound =
            f.mentions_lifetime
                ? field_bound_a.expand({{"TY_STATIC", Fill::tokens(f.ty_static)},
                                        {"TY_A", Fill::tokens(a_form(field.type, parts))},
                                        {"LT", lt()}})
                : field_bound_static.expand({{"TY_STATIC", Fill::tokens(f.ty_static)}, {"LT", lt()}});
        field_bounds.push_back(where_predicate(std::move(bound)));
      }
      if (!f.mentions_param && !f.mentions_lifetime) return std::vector<TokenTree>{bind};
      return owned_field.expand({{"TY_STATIC", Fill::tokens(std::move(f.ty_static))},
                                 {"BIND", Fill::tree(bind)},
                                 {"LT", lt()}});
    });
  });

  // transform: assert for every such field that its conversion has the
  // field's `'a` type.
  static const Template borrowed_binding(
      "let _: &$TY_A = &<$TY_STATIC as zarn::Viradedi<$LT>>::transform($B);");
  std::vector<TokenTree> borrowed_arms = walk.arms_per_binding([&](const FieldBinding& binding) {
    FieldType f = examine(binding.field().type, params);
    if (!f.mentions_param && !f.mentions_lifetime) return std::vector<TokenTree>{};
    return borrowed_binding.expand({{"TY_A", Fill::tokens(a_form(binding.field().type, parts))},
                                    {"TY_STATIC", Fill::tokens(std::move(f.ty_static))},
                                    {"B", Fill::tree(binding.to_token())},
                                    {"LT", lt()}});
  });

  // `self` is a reference here, and a match without arms does not cover a
  // reference to an enum without variants: such an enum is matched through it.
  std::vector<TokenTree> borrowed_self;
  if (item.kind == DeriveItem::Kind::Enum && item.variants.empty()) {
    borrowed_self.emplace_back(Punct::with_span('*', Spacing::Alone, Span::call_site()));
  }
  borrowed_self.emplace_back(Ident("self", Span::call_site()));

  static const Template transform_body(R"(
    if false { match $BORROWED_SELF { $BORROWED_ARMS } }
    unsafe { ::core::mem::transmute(self) }
  )");
  // The fields of a packed struct may be unaligned, and rustc refuses to
  // borrow them: `transform` then converts without the match. The proof
  // stands all the same, since `transform_owned` converts every such field by
  // the same impl to the field's type in `Output`.
  static const Template packed_transform_body("unsafe { ::core::mem::transmute(self) }");
  static const Template owned_body("match self { $OWNED_ARMS }");
  return one_lifetime_impl(
      parts, std::move(field_bounds),
      is_packed(item)
          ? packed_transform_body.expand({})
          : transform_body.expand({{"BORROWED_SELF", Fill::tokens(std::move(borrowed_self))},
                                   {"BORROWED_ARMS", Fill::tokens(std::move(borrowed_arms))}}),
      owned_body.expand({{"OWNED_ARMS", Fill::tokens(std::move(owned_arms))}}));
}

}  // namespace zarn_derive::generate
