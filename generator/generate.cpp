// The impl generator: classification by lifetime parameters and attribute,
// the two plain impl forms and the refusal of several lifetime parameters.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/panic.hpp"
#include "quote/quote.hpp"
#include "generator/generate.hpp"
#include "generator/lib.hpp"
#include "generator/lifetime.hpp"
#include "syntax/parser.hpp"

namespace zarn_derive {

namespace generate {

using quote::Fill;
using quote::Template;

namespace {

// `: B1 + B2 ...` for the bounds `bounds[i]` for every i in `which` (in that
// order), each `+` the one that followed the bound before it in the source;
// nothing when `which` is empty. `bounds` stand for the parameter's bounds,
// possibly rewritten.
void append_bounds(const GenericParamDecl& param, const std::vector<syntax::NodePtr>& bounds,
                   const std::vector<std::size_t>& which, std::vector<TokenTree>& out) {
  if (which.empty()) return;
  if (param.colon) {
    syntax::print_to(syntax::Child(*param.colon), out);
  } else {
    out.emplace_back(Punct(':', Spacing::Alone));
  }
  for (std::size_t k = 0; k < which.size(); ++k) {
    if (k > 0) {
      if (which[k - 1] < param.plus.size()) {
        syntax::print_to(syntax::Child(param.plus[which[k - 1]]), out);
      } else {
        out.emplace_back(Punct('+', Spacing::Alone));
      }
    }
    syntax::print_to(*bounds[which[k]], out);
  }
}

std::vector<TokenTree> declaration(const GenericParamDecl& param,
                                   const std::vector<syntax::NodePtr>& bounds,
                                   const std::vector<std::size_t>& which) {
  std::vector<TokenTree> out;
  for (const ItemAttribute& attr : param.attrs) syntax::print_to(*attr.node, out);
  out.emplace_back(param.name);
  append_bounds(param, bounds, which, out);
  return out;
}

std::vector<std::size_t> all_indices(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

}  // namespace

std::vector<TokenTree> type_param_declaration(const GenericParamDecl& param) {
  return declaration(param, param.bounds, all_indices(param.bounds.size()));
}

std::vector<TokenTree> const_param_declaration(const GenericParamDecl& param) {
  std::vector<TokenTree> out;
  for (const syntax::Child& child : param.node->children) {
    if (child.is_op("=")) break;
    syntax::print_to(child, out);
  }
  return out;
}

std::vector<TokenTree> where_predicate(std::vector<TokenTree> tokens) {
  ParseResult<syntax::NodePtr> parsed =
      syntax::parse_where_predicate(TokenStream::from_trees(std::move(tokens)));
  if (!parsed.ok()) panic(parsed.error().display());
  std::vector<TokenTree> out;
  syntax::print_to(*parsed.value(), out);
  return out;
}

std::vector<TokenTree> static_predicate(const Ident& name) {
  const Span call_site = Span::call_site();
  std::vector<TokenTree> tokens;
  tokens.reserve(4);
  tokens.emplace_back(name);
  tokens.emplace_back(Punct::with_span(':', Spacing::Alone, call_site));
  tokens.emplace_back(Punct::with_span('\'', Spacing::Joint, call_site));
  tokens.emplace_back(Ident("static", call_site));
  return where_predicate(std::move(tokens));
}

namespace {

// The name of the definition's lifetime parameter when it has exactly one.
std::optional<std::string_view> single_lifetime_name(const DeriveItem& item) {
  std::optional<std::string_view> name;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind != GenericParamDecl::Kind::Lifetime) continue;
    if (name) return std::nullopt;
    name = lifetime_name(*param.lifetime);
  }
  return name;
}

std::vector<TokenTree> printed(const syntax::Node& node) {
  std::vector<TokenTree> out;
  syntax::print_to(node, out);
  return out;
}

// Would the `'static` and the `'a` copy of the type predicate `predicate`
// differ in a trait bound: does it bound a type naming `lifetime` by a trait,
// or name `lifetime` in one of its trait bounds?
bool differs_in_a_trait(const syntax::Node& predicate, std::string_view lifetime) {
  if (predicate.kind != syntax::NodeKind::TypePredicate) return false;
  const syntax::Node* bounds = predicate.find(syntax::NodeKind::Bounds);
  if (!bounds) return false;
  bool traits = false;
  for (const syntax::Child& b : bounds->children) {
    if (!b.is_node(syntax::NodeKind::TraitBound)) continue;
    if (mentions_lifetime(*b.node(), lifetime)) return true;
    traits = true;
  }
  if (!traits) return false;
  for (const syntax::Child& child : predicate.children) {
    if (child.is_node() && child.node().get() != bounds && mentions_lifetime(*child.node(), lifetime)) {
      return true;
    }
  }
  return false;
}

// A name for a lifetime that `node` does not mention and the impl does not
// declare: `lifetime` itself unless it is `'a`.
std::string binder_name(const syntax::Node& node, std::string_view lifetime) {
  if (lifetime != "a") return std::string(lifetime);
  std::string name = "x";
  for (unsigned n = 1; mentions_lifetime(node, name); ++n) name = "x" + std::to_string(n);
  return name;
}

// `binder` (a `for<...>`, or null for none) declaring the lifetime `name` as
// well, after its own parameters.
syntax::NodePtr binder_with(const syntax::Node* binder, const std::string& name) {
  const Span call_site = Span::call_site();
  syntax::NodePtr param =
      syntax::make_node(syntax::NodeKind::LifetimeParam, {syntax::Child(custom_lt("'" + name))});
  if (!binder) {
    return syntax::make_node(
        syntax::NodeKind::ForBinder,
        {Ident("for", call_site),
         syntax::make_node(syntax::NodeKind::Generics, {syntax::OpLeaf{"<", {call_site}}, param,
                                                        syntax::OpLeaf{">", {call_site}}})});
  }
  std::vector<syntax::Child> children;
  for (const syntax::Child& child : binder->children) {
    if (!child.is_node(syntax::NodeKind::Generics)) {
      children.push_back(child);
      continue;
    }
    std::vector<syntax::Child> params = child.node()->children;
    if (params.size() < 2) panic("a `for<...>` binder without its brackets");
    const std::size_t close = params.size() - 1;
    std::vector<syntax::Child> added;
    if (close > 1 && !params[close - 1].is_op(",")) {
      added.emplace_back(syntax::OpLeaf{",", {call_site}});
    }
    added.emplace_back(param);
    params.insert(params.begin() + static_cast<std::ptrdiff_t>(close), added.begin(), added.end());
    children.emplace_back(syntax::make_node(syntax::NodeKind::Generics, std::move(params)));
  }
  return syntax::make_node(syntax::NodeKind::ForBinder, std::move(children));
}

// `node` with its child `for<...>` binder declaring `name` too, or with a new
// binder when it has none: at the front, or in front of the first child of
// kind `before` when given.
syntax::NodePtr bind_in(const syntax::Node& node, const std::string& name,
                        std::optional<syntax::NodeKind> before) {
  std::vector<syntax::Child> children;
  bool bound = false;
  for (const syntax::Child& child : node.children) {
    if (!bound && child.is_node(syntax::NodeKind::ForBinder)) {
      children.emplace_back(binder_with(child.node().get(), name));
      bound = true;
    } else {
      children.push_back(child);
    }
  }
  if (!bound) {
    std::size_t at = 0;
    if (before) {
      while (at < children.size() && !children[at].is_node(*before)) ++at;
      if (at == children.size()) at = 0;
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at),
                    syntax::Child(binder_with(nullptr, name)));
  }
  return node.group ? syntax::make_group_node(node.kind, *node.group, std::move(children))
                    : syntax::make_node(node.kind, std::move(children));
}

// A bound of the definition that names `lifetime`, made to hold for every
// lifetime: a trait bound declares it in its own `for<...>` binder, a
// lifetime bound (`'x`) becomes `'static`.
syntax::NodePtr bound_for_every_lifetime(const syntax::NodePtr& bound, std::string_view lifetime) {
  if (!mentions_lifetime(*bound, lifetime)) return bound;
  if (bound->kind != syntax::NodeKind::TraitBound) {
    return rename_lifetime(*bound, lifetime, static_lt());
  }
  const std::string name = binder_name(*bound, lifetime);
  syntax::NodePtr b = name == lifetime ? bound : rename_lifetime(*bound, lifetime, custom_lt("'" + name));
  return bind_in(*b, name, syntax::NodeKind::Path);
}

// The predicate `predicate` (one with a trait bound) of the definition made to
// hold for every lifetime in place of `lifetime`: when its bounded type names
// the lifetime, or it has a binder of its own, the predicate declares the
// lifetime in its binder; otherwise each of its bounds is made to hold (see
// `bound_for_every_lifetime`).
std::vector<TokenTree> higher_ranked(const syntax::Node& predicate, std::string_view lifetime) {
  const syntax::Node* bounds = predicate.find(syntax::NodeKind::Bounds);
  bool whole = predicate.find(syntax::NodeKind::ForBinder) != nullptr;
  for (const syntax::Child& child : predicate.children) {
    if (child.is_node() && child.node()->kind != syntax::NodeKind::ForBinder &&
        child.node().get() != bounds && mentions_lifetime(*child.node(), lifetime)) {
      whole = true;
    }
  }
  if (whole) {
    const std::string name = binder_name(predicate, lifetime);
    syntax::NodePtr p = name == lifetime ? nullptr : rename_lifetime(predicate, lifetime, custom_lt("'" + name));
    return printed(*bind_in(p ? *p : predicate, name, std::nullopt));
  }
  std::vector<syntax::Child> children;
  for (const syntax::Child& child : predicate.children) {
    if (!child.is_node() || child.node().get() != bounds) {
      children.push_back(child);
      continue;
    }
    std::vector<syntax::Child> list;
    for (const syntax::Child& b : bounds->children) {
      list.push_back(b.is_node() ? syntax::Child(bound_for_every_lifetime(b.node(), lifetime)) : b);
    }
    children.emplace_back(syntax::make_node(syntax::NodeKind::Bounds, std::move(list)));
  }
  return printed(*syntax::make_node(predicate.kind, std::move(children)));
}

// Appends the definition's predicate `node` to `out` so that it holds for the
// self type (`lifetime` as `'static`) and for `Output` (`lifetime` as `'a`).
// A predicate that does not name `lifetime` is copied. One that names it is
// copied twice, once for each lifetime, unless the copies would differ in a
// trait bound: two trait predicates that differ in lifetimes only leave the
// compiler unable to choose between them, so such a predicate is required for
// every lifetime instead.
void push_for_both_lifetimes(const syntax::Node& node, std::optional<std::string_view> lifetime,
                             std::vector<std::vector<TokenTree>>& out) {
  if (!lifetime || !mentions_lifetime(node, *lifetime)) {
    out.push_back(printed(node));
  } else if (differs_in_a_trait(node, *lifetime)) {
    out.push_back(higher_ranked(node, *lifetime));
  } else {
    out.push_back(printed(*rename_lifetime(node, *lifetime, static_lt())));
    out.push_back(printed(*rename_lifetime(node, *lifetime, custom_lt("'a"))));
  }
}

// The declaration of the type parameter `param` in an impl for the item with
// the lifetime `lifetime` as `'static`, when its bounds name that lifetime.
// Lifetime bounds alone: the declaration has them with `'static`, and a
// predicate appended to `predicates` requires them with `'a`. With a trait
// bound among them, the bounds are declared for every lifetime instead (see
// `push_for_both_lifetimes` for why).
std::vector<TokenTree> declaration_for_both_lifetimes(
    const GenericParamDecl& param, std::string_view lifetime,
    std::vector<std::vector<TokenTree>>& predicates) {
  bool named = false, traits = false;
  for (const syntax::NodePtr& bound : param.bounds) {
    if (!mentions_lifetime(*bound, lifetime)) continue;
    named = true;
    if (bound->kind != syntax::NodeKind::Lifetime) traits = true;
  }
  if (!named) return type_param_declaration(param);

  const std::vector<std::size_t> all = all_indices(param.bounds.size());
  if (traits) {
    std::vector<syntax::NodePtr> every;
    for (const syntax::NodePtr& bound : param.bounds) {
      every.push_back(bound_for_every_lifetime(bound, lifetime));
    }
    return declaration(param, every, all);
  }
  std::vector<syntax::NodePtr> as_static, as_a;
  for (const syntax::NodePtr& bound : param.bounds) {
    as_static.push_back(rename_lifetime(*bound, lifetime, static_lt()));
    as_a.push_back(rename_lifetime(*bound, lifetime, custom_lt("'a")));
  }
  std::vector<TokenTree> predicate{TokenTree(param.name)};
  append_bounds(param, as_a, all, predicate);
  predicates.push_back(where_predicate(std::move(predicate)));
  return declaration(param, as_static, all);
}

// A type or const parameter name that the definition does not declare.
Ident closure_param(const DeriveItem& item) {
  const auto declared = [&](std::string_view name) {
    for (const GenericParamDecl& param : item.generics.params) {
      if (param.kind != GenericParamDecl::Kind::Lifetime && param.name.text() == name) return true;
    }
    return false;
  };
  std::string name = "F";
  for (unsigned n = 1; declared(name); ++n) name = "F" + std::to_string(n);
  return Ident(name, Span::call_site());
}

}  // namespace

ImplParts impl_parts(const DeriveItem& item) {
  ImplParts parts;
  parts.name = item.name;
  parts.closure = closure_param(item);
  const std::optional<std::string_view> lifetime = single_lifetime_name(item);
  std::vector<std::vector<TokenTree>> param_bounds;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind == GenericParamDecl::Kind::Const) {
      parts.bounds.push_back(const_param_declaration(param));
      parts.args.push_back({TokenTree(param.name)});
      continue;
    }
    if (param.kind != GenericParamDecl::Kind::Type) continue;
    parts.type_params.push_back(param.name);
    if (lifetime) {
      parts.bounds.push_back(declaration_for_both_lifetimes(param, *lifetime, param_bounds));
    } else {
      parts.bounds.push_back(type_param_declaration(param));
    }
    parts.args.push_back({TokenTree(param.name)});
    parts.static_bounds.push_back(static_predicate(param.name));
  }
  parts.item_bounds = std::move(param_bounds);
  if (item.where_clause) {
    for (const syntax::Child& child : item.where_clause->children) {
      if (child.is_node()) push_for_both_lifetimes(*child.node(), lifetime, parts.item_bounds);
    }
  }
  return parts;
}

bool is_manual_covariance_attribute(const ItemAttribute& attr) {
  if (attr.form != ItemAttribute::Form::List || !attr.list) return false;
  std::vector<TokenTree> args = attr.list->stream().trees();
  // An identifier passed through a macro may arrive inside an invisible group.
  while (args.size() == 1 && args[0].is_group() && args[0].group().delimiter() == Delimiter::None) {
    args = args[0].group().stream().trees();
  }
  if (args.size() != 1 || !args[0].is_ident()) return false;
  const Ident& id = args[0].ident();
  return !id.is_raw() && id.text() == "prove_covariance_manually";
}

TokenStream lifetime_free_impl(const ImplParts& parts) {
  static const Template impl(R"(
    unsafe impl<'a, $TYBOUNDS> zarn::Viradedi<'a> for $NAME<$TYPARAMS>
    where $STATIC_BOUNDS $ITEM_BOUNDS Self: Sized {
      type Output = Self;
      #[inline]
      fn transform(&self) -> &Self::Output { self }
      #[inline]
      fn transform_owned(self) -> Self::Output { self }
      #[inline]
      unsafe fn make(this: Self::Output) -> Self { this }
      #[inline]
      fn transform_mut<$CLOSURE>(&'a mut self, f: $CLOSURE)
      where $CLOSURE: 'static + for<'b> FnOnce(&'b mut Self::Output) { f(self) }
    }
  )");
  return impl.expand_stream({{"TYBOUNDS", Fill::separated(parts.bounds, ',')},
                             {"NAME", Fill::tree(parts.name)},
                             {"TYPARAMS", Fill::separated(parts.args, ',')},
                             {"STATIC_BOUNDS", Fill::terminated(parts.static_bounds, ',')},
                             {"ITEM_BOUNDS", Fill::terminated(parts.item_bounds, ',')},
                             {"CLOSURE", Fill::tree(parts.closure)}});
}

TokenStream one_lifetime_impl(const ImplParts& parts, std::vector<std::vector<TokenTree>> extra_bounds,
                              std::vector<TokenTree> transform_body,
                              std::vector<TokenTree> transform_owned_body) {
  static const Template impl(R"(
    unsafe impl<'a, $TYBOUNDS> zarn::Viradedi<'a> for $NAME<'static, $TYPARAMS>
    where $STATIC_BOUNDS $EXTRA_BOUNDS $ITEM_BOUNDS {
      type Output = $NAME<'a, $TYPARAMS>;
      #[inline]
      fn transform(&'a self) -> &'a Self::Output { $TRANSFORM }
      #[inline]
      fn transform_owned(self) -> Self::Output { $TRANSFORM_OWNED }
      #[inline]
      unsafe fn make(this: Self::Output) -> Self {
        use core::{mem, ptr};
        debug_assert!(mem::size_of::<Self::Output>() == mem::size_of::<Self>());
        let ptr: *const Self = (&this as *const Self::Output).cast();
        #[allow(forgetting_copy_types, clippy::forget_copy, clippy::forget_non_drop, clippy::mem_forget)]
        mem::forget(this);
        ptr::read(ptr)
      }
      #[inline]
      fn transform_mut<$CLOSURE>(&'a mut self, f: $CLOSURE)
      where $CLOSURE: 'static + for<'b> FnOnce(&'b mut Self::Output) {
        unsafe { f(core::mem::transmute::<&'a mut Self, &'a mut Self::Output>(self)) }
      }
    }
  )");
  return impl.expand_stream({{"TYBOUNDS", Fill::separated(parts.bounds, ',')},
                             {"NAME", Fill::tree(parts.name)},
                             {"TYPARAMS", Fill::separated(parts.args, ',')},
                             {"STATIC_BOUNDS", Fill::terminated(parts.static_bounds, ',')},
                             {"EXTRA_BOUNDS", Fill::terminated(std::move(extra_bounds), ',')},
                             {"ITEM_BOUNDS", Fill::terminated(parts.item_bounds, ',')},
                             {"CLOSURE", Fill::tree(parts.closure)},
                             {"TRANSFORM", Fill::tokens(std::move(transform_body))},
                             {"TRANSFORM_OWNED", Fill::tokens(std::move(transform_owned_body))}});
}

TokenStream single_lifetime_impl(const ImplParts& parts) {
  // The compiler checks covariance itself: the value is already its `'a` form.
  std::vector<TokenTree> self_value{TokenTree(Ident("self", Span::call_site()))};
  return one_lifetime_impl(parts, {}, self_value, self_value);
}

}  // namespace generate

TokenStream viradedi_derive_impl(const DeriveItem& item) {
  const generate::ImplParts parts = generate::impl_parts(item);

  std::size_t lifetimes = 0;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind == GenericParamDecl::Kind::Lifetime) ++lifetimes;
  }

  if (lifetimes == 0) return generate::lifetime_free_impl(parts);
  if (lifetimes == 1) {
    for (const ItemAttribute& attr : item.attrs) {
      if (generate::is_manual_covariance_attribute(attr)) {
        return generate::manual_covariance_impl(item, parts);
      }
    }
    return generate::single_lifetime_impl(parts);
  }
  // The error points at the `<` that opens the parameter list.
  std::optional<Span> open;
  if (item.generics.node) open = syntax::first_span(*item.generics.node);
  return render_compile_error(DeriveError::at(
      open.value_or(Span::call_site()), "derive(Viradedi) cannot have multiple lifetime parameters"));
}

}  // namespace zarn_derive
