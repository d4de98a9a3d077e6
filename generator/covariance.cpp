// The manual covariance proof: an impl that asserts, field by field, that each
// field converts to its `'a` form, for types whose covariance the compiler
// cannot see through generic field types.
#include <tuple>
#include <unordered_map>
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

// `TY_STATIC: zarn::Viradedi<'a, Output = TY_OUT>`, written as the parser
// prints it: both types are printed trees already, so the predicate is put
// together directly instead of being parsed and printed again.
std::vector<TokenTree> field_bound(const std::vector<TokenTree>& ty_static, const ImplParts& parts,
                                   const std::vector<TokenTree>& ty_out) {
  const Span call_site = Span::call_site();
  const auto punct = [&call_site](char ch, Spacing spacing) {
    return TokenTree(Punct::with_span(ch, spacing, call_site));
  };
  std::vector<TokenTree> out;
  out.reserve(ty_static.size() + ty_out.size() + 12);
  out.insert(out.end(), ty_static.begin(), ty_static.end());
  out.push_back(punct(':', Spacing::Alone));
  out.emplace_back(Ident::known("zarn", call_site));
  out.push_back(punct(':', Spacing::Joint));
  out.push_back(punct(':', Spacing::Alone));
  out.emplace_back(Ident::known("Viradedi", call_site));
  out.push_back(punct('<', Spacing::Alone));
  for (TokenTree& t : parts.lifetime_tokens()) out.push_back(std::move(t));
  out.push_back(punct(',', Spacing::Alone));
  out.emplace_back(Ident::known("Output", call_site));
  out.push_back(punct('=', Spacing::Alone));
  out.insert(out.end(), ty_out.begin(), ty_out.end());
  out.push_back(punct('>', Spacing::Alone));
  return out;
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

  // Both passes need each field type examined and printed in its `'a` form:
  // the first pass keeps what it printed for the second.
  struct Examined {
    FieldType f;
    std::vector<TokenTree> ty_a;  // when the type mentions a parameter or a lifetime
  };
  std::unordered_map<const syntax::Node*, Examined> examined;
  const auto examined_type = [&](const syntax::NodePtr& ty) -> const Examined& {
    auto found = examined.find(ty.get());
    if (found != examined.end()) return found->second;
    Examined e{examine(ty, params), {}};
    if (e.f.mentions_param || e.f.mentions_lifetime) e.ty_a = a_form(ty, parts);
    return examined.emplace(ty.get(), std::move(e)).first->second;
  };

  // transform_owned: rebuild every variant, converting each field that
  // mentions a parameter or a lifetime; such fields with a type parameter
  // also need their `'static` type to convert to the `'a` one.
  static const Template owned_field(
      "<$TY_STATIC as zarn::Viradedi<$LT>>::transform_owned($BIND)");
  // A fill is consumed by its expansion: each expansion gets its own.
  const auto lt = [&parts] { return Fill::tokens(parts.lifetime_tokens()); };
  std::vector<TokenTree> owned_arms = walk.arms_per_variant([&](const VariantWalk& variant) {
    return variant.build_constructor([&](const FieldDecl& field, std::size_t index) {
      // The walker's binding, at the call site like the rest of the written
      // conversion (its pattern name is located at the field).
      Ident name = variant.bindings()[index].name();
      name.set_span(Span::call_site());
      const TokenTree bind(std::move(name));
      const Examined& e = examined_type(field.type);
      const FieldType& f = e.f;
      if (f.mentions_param) {
        field_bounds.push_back(f.mentions_lifetime ? field_bound(f.ty_static, parts, e.ty_a)
                                                   : field_bound(f.ty_static, parts, f.ty_static));
      }
      if (!f.mentions_param && !f.mentions_lifetime) return std::vector<TokenTree>{bind};
      return owned_field.expand({{"TY_STATIC", Fill::tokens(f.ty_static)},
                                 {"BIND", Fill::tree(bind)},
                                 {"LT", lt()}});
    });
  });

  // transform: assert for every such field that its conversion has the
  // field's `'a` type.
  static const Template borrowed_binding(
      "let _: &$TY_A = &<$TY_STATIC as zarn::Viradedi<$LT>>::transform($B);");
  std::vector<TokenTree> borrowed_arms = walk.arms_per_binding([&](const FieldBinding& binding) {
    const Examined& e = examined_type(binding.field().type);
    if (!e.f.mentions_param && !e.f.mentions_lifetime) return std::vector<TokenTree>{};
    return borrowed_binding.expand({{"TY_A", Fill::tokens(e.ty_a)},
                                    {"TY_STATIC", Fill::tokens(e.f.ty_static)},
                                    {"B", Fill::tree(binding.to_token())},
                                    {"LT", lt()}});
  });

  // `self` is a reference here, and a match without arms does not cover a
  // reference to an enum without variants: such an enum is matched through it.
  std::vector<TokenTree> borrowed_self;
  if (item.kind == DeriveItem::Kind::Enum && item.variants.empty()) {
    borrowed_self.emplace_back(Punct::with_span('*', Spacing::Alone, Span::call_site()));
  }
  borrowed_self.emplace_back(Ident::known("self", Span::call_site()));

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
