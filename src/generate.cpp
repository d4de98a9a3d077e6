// The impl generator: classification by lifetime parameters and attribute,
// the two plain impl forms and the refusal of several lifetime parameters.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/panic.hpp"
#include "quote/quote.hpp"
#include "src/generate.hpp"
#include "src/lib.hpp"
#include "src/lifetime.hpp"
#include "syntax/parser.hpp"

namespace zarn_derive {

namespace generate {

using quote::Fill;
using quote::Template;

// Rebuilds the declaration from the parsed pieces, so a default never reaches the result: `T:
// Clone + Default = u8` comes out as `T: Clone + Default`. Rust rejects parameter defaults in an
// impl header. The parameter's attributes stay in front of its name.
std::vector<TokenTree> type_param_declaration(const GenericParamDecl& param) {
  std::vector<TokenTree> out;
  for (const ItemAttribute& attr : param.attrs) syntax::print_to(*attr.node, out);
  out.emplace_back(param.name);
  // A parameter with no bounds is written as its bare name, so the colon of `T:` is dropped as
  // well.
  if (!param.bounds.empty()) {
    if (param.colon) {
      syntax::print_to(syntax::Child(*param.colon), out);
    } else {
      out.emplace_back(Punct(':', Spacing::Alone));
    }
    for (std::size_t i = 0; i < param.bounds.size(); ++i) {
      if (i > 0) {
        // The separator before bound i is the one stored at i - 1. When the definition supplied
        // fewer separators than the bounds need, a fresh `+` is made, so that two bounds never run
        // together.
        if (i - 1 < param.plus.size()) {
          syntax::print_to(syntax::Child(param.plus[i - 1]), out);
        } else {
          out.emplace_back(Punct('+', Spacing::Alone));
        }
      }
      syntax::print_to(*param.bounds[i], out);
    }
  }
  return out;
}

// Prints the parameter's children up to its default: `const N: usize = 3` gives `const N: usize`,
// the form an impl header accepts.
std::vector<TokenTree> const_param_declaration(const GenericParamDecl& param) {
  std::vector<TokenTree> out;
  for (const syntax::Child& child : param.node->children) {
    if (child.is_op("=")) break;
    syntax::print_to(child, out);
  }
  return out;
}

// Parses the tokens and prints the resulting tree, so callers get the parser's rendering rather
// than their own tokens back. Tokens that do not form a predicate panic with the parser's message
// instead of returning an error, so callers must assemble well-formed ones.
std::vector<TokenTree> where_predicate(std::vector<TokenTree> tokens) {
  ParseResult<syntax::NodePtr> parsed =
      syntax::parse_where_predicate(TokenStream::from_trees(std::move(tokens)));
  if (!parsed.ok()) panic(parsed.error().display());
  std::vector<TokenTree> out;
  syntax::print_to(*parsed.value(), out);
  return out;
}

// Builds `T: 'static` for a parameter `T`. The name keeps the span it came with, while the other
// three tokens take the call site's.
std::vector<TokenTree> static_predicate(const Ident& name) {
  const Span call_site = Span::call_site();
  std::vector<TokenTree> tokens;
  tokens.reserve(4);
  tokens.emplace_back(name);
  tokens.emplace_back(Punct::with_span(':', Spacing::Alone, call_site));
  // The apostrophe has to be Joint with the identifier after it, or the pair is not read as a
  // lifetime.
  tokens.emplace_back(Punct::with_span('\'', Spacing::Joint, call_site));
  tokens.emplace_back(Ident("static", call_site));
  return where_predicate(std::move(tokens));
}

namespace {

// The name of the definition's lifetime parameter when it has exactly one.
std::optional<std::string_view> single_lifetime_name(const DeriveItem& item) {
  // Empty both for no lifetime parameter and for several. In either case the where predicates are
  // later copied unchanged, since there is no one lifetime to replace.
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

// True for `T: Tr<'b>` and for `T: 'b + Tr`, false for `T: 'b` and for a predicate between
// lifetimes such as `'b: 'c`. One trait among the bounds is enough.
bool has_trait_bound(const syntax::Node& predicate) {
  if (predicate.kind != syntax::NodeKind::TypePredicate) return false;
  const syntax::Node* bounds = predicate.find(syntax::NodeKind::Bounds);
  return bounds && bounds->find(syntax::NodeKind::TraitBound);
}

// A name for a lifetime that `node` does not mention and the impl does not
// declare: `lifetime` itself unless it is `'a`.
std::string binder_name(const syntax::Node& node, std::string_view lifetime) {
  // The generated impl already declares `'a`, and Rust does not let a `for<...>` binder shadow a
  // lifetime in scope. Names are handled here without their apostrophe.
  if (lifetime != "a") return std::string(lifetime);
  std::string name = "x";
  // Tries `x`, `x1`, `x2` and so on until one is absent from the predicate, so that the new binder
  // cannot capture a lifetime already written there.
  for (unsigned n = 1; mentions_lifetime(node, name); ++n) name = "x" + std::to_string(n);
  return name;
}

// `predicate` with the item's lifetime bound by its own `for<...>` binder
// (added to the predicate's binder when it has one), so that it holds for
// every lifetime, `'static` and `'a` among them.
std::vector<TokenTree> higher_ranked(const syntax::Node& predicate, std::string_view lifetime) {
  // With item lifetime `'b`, `T: Tr<'b>` becomes `for<'b> T: Tr<'b>`. With `'a`, the predicate is
  // first renamed and becomes `for<'x> T: Tr<'x>`.
  const std::string name = binder_name(predicate, lifetime);
  syntax::NodePtr renamed = name == lifetime
                                ? syntax::NodePtr()
                                : rename_lifetime(predicate, lifetime, custom_lt("'" + name));
  // `pred` may refer into `renamed`, which therefore has to live until the last child is printed.
  const syntax::Node& pred = renamed ? *renamed : predicate;
  const Span call_site = Span::call_site();
  std::vector<TokenTree> tokens;
  const auto push_lifetime = [&] {
    tokens.emplace_back(Punct::with_span('\'', Spacing::Joint, call_site));
    tokens.emplace_back(Ident(name, call_site));
  };
  const syntax::Node* binder = pred.find(syntax::NodeKind::ForBinder);
  if (binder) {
    for (const syntax::Child& child : binder->children) {
      if (!child.is_node(syntax::NodeKind::Generics)) {
        syntax::print_to(child, tokens);
        continue;
      }
      // `<` params `>`: the item's lifetime goes last.
      const std::vector<syntax::Child>& parts = child.node()->children;
      // Leaves out the closing `>`, which is printed after the added lifetime. Writing the bound
      // as `i + 1 < size` also keeps an empty list from wrapping around.
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) syntax::print_to(parts[i], tokens);
      // More than two parts means something stands between `<` and `>`. `for<'c>` needs a comma
      // and becomes `for<'c, 'b>`, while `for<>` and `for<'c,>` need none.
      if (parts.size() > 2 && !parts[parts.size() - 2].is_op(",")) {
        tokens.emplace_back(Punct::with_span(',', Spacing::Alone, call_site));
      }
      push_lifetime();
      if (!parts.empty()) syntax::print_to(parts.back(), tokens);
    }
  } else {
    tokens.emplace_back(Ident("for", call_site));
    tokens.emplace_back(Punct::with_span('<', Spacing::Alone, call_site));
    push_lifetime();
    tokens.emplace_back(Punct::with_span('>', Spacing::Alone, call_site));
  }
  // The binder has been written already, so it is skipped here. Everything else follows in its
  // original order.
  for (const syntax::Child& child : pred.children) {
    if (!child.is_node(syntax::NodeKind::ForBinder)) syntax::print_to(child, tokens);
  }
  return where_predicate(std::move(tokens));
}

// Appends the definition's predicate `node` to `out` so that it holds for the
// self type (`lifetime` as `'static`) and for `Output` (`lifetime` as `'a`).
// A predicate that does not name `lifetime` is copied. One that names it is
// copied twice, once for each lifetime, unless it bounds a type by a trait:
// two trait predicates that differ in lifetimes only leave the compiler unable
// to choose between them, so such a predicate is required for every lifetime
// instead.
void push_for_both_lifetimes(const syntax::Node& node, std::optional<std::string_view> lifetime,
                             std::vector<std::vector<TokenTree>>& out) {
  if (!lifetime || !mentions_lifetime(node, *lifetime)) {
    out.push_back(printed(node));
  } else if (has_trait_bound(node)) {
    out.push_back(higher_ranked(node, *lifetime));
  } else {
    // For item lifetime `'b`, `T: 'b` yields `T: 'static` and `T: 'a`. Outlives bounds like these
    // can stand side by side without the ambiguity that trait bounds cause.
    out.push_back(printed(*rename_lifetime(node, *lifetime, static_lt())));
    out.push_back(printed(*rename_lifetime(node, *lifetime, custom_lt("'a"))));
  }
}

}  // namespace

// For `S<'b, T: Clone, const N: usize> where T: Tr<'b>`, `bounds` holds `T: Clone` and `const N:
// usize`, `args` holds `T` and `N`, `static_bounds` holds `T: 'static`, and `item_bounds` holds
// `for<'b> T: Tr<'b>`. `bounds` and `args` must keep the declaration order, because the arguments
// are matched to the type's parameters by position.
ImplParts impl_parts(const DeriveItem& item) {
  ImplParts parts;
  parts.name = item.name;
  const std::optional<std::string_view> lifetime = single_lifetime_name(item);
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind == GenericParamDecl::Kind::Const) {
      parts.bounds.push_back(const_param_declaration(param));
      parts.args.push_back({TokenTree(param.name)});
      continue;
    }
    // Lifetime parameters are left out, since the impl templates write `'a` and `'static`
    // themselves.
    if (param.kind != GenericParamDecl::Kind::Type) continue;
    parts.type_params.push_back(param.name);
    parts.bounds.push_back(type_param_declaration(param));
    parts.args.push_back({TokenTree(param.name)});
    parts.static_bounds.push_back(static_predicate(param.name));
  }
  if (item.where_clause) {
    for (const syntax::Child& child : item.where_clause->children) {
      // Only the node children are predicates to carry over. The templates put their own comma
      // after each one.
      if (child.is_node()) push_for_both_lifetimes(*child.node(), lifetime, parts.item_bounds);
    }
  }
  return parts;
}

// Accepts a list whose sole content is the plain identifier. An empty list, a trailing comma or
// the raw `r#` spelling gives false.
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

// With no lifetime to change, `Output` is `Self` and each method just hands its argument on.
// `S<T>` gives `impl<'a, T> ... for S<T> where T: 'static, Self: Sized`. The bounds lists are
// terminated rather than separated, so that a comma always precedes the next predicate and empty
// lists leave nothing behind.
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
      fn transform_mut<F>(&'a mut self, f: F)
      where F: 'static + for<'b> FnOnce(&'b mut Self::Output) { f(self) }
    }
  )");
  // `parts` is const, so these fills copy its trees and leave it unchanged.
  return impl.expand_stream({{"TYBOUNDS", Fill::separated(parts.bounds, ',')},
                             {"NAME", Fill::tree(parts.name)},
                             {"TYPARAMS", Fill::separated(parts.args, ',')},
                             {"STATIC_BOUNDS", Fill::terminated(parts.static_bounds, ',')},
                             {"ITEM_BOUNDS", Fill::terminated(parts.item_bounds, ',')}});
}

// For `S<'b, T>` the impl is for `S<'static, T>` with `Output = S<'a, T>`. The plain `self` bodies
// of `transform` and `transform_owned` are the covariance check: they compile only if the compiler
// can shorten `'static` to `'a` by subtyping. Changing them to a cast would lose that check.
// `make` lengthens the lifetime and `transform_mut` works behind a `&mut`, which is invariant, so
// neither can rely on subtyping; they use a pointer read and a transmute.
TokenStream single_lifetime_impl(const ImplParts& parts) {
  static const Template impl(R"(
    unsafe impl<'a, $TYBOUNDS> zarn::Viradedi<'a> for $NAME<'static, $TYPARAMS>
    where $STATIC_BOUNDS $ITEM_BOUNDS {
      type Output = $NAME<'a, $TYPARAMS>;
      #[inline]
      fn transform(&'a self) -> &'a Self::Output { self }
      #[inline]
      fn transform_owned(self) -> Self::Output { self }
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
      fn transform_mut<F>(&'a mut self, f: F)
      where F: 'static + for<'b> FnOnce(&'b mut Self::Output) {
        unsafe { f(core::mem::transmute::<&'a mut Self, &'a mut Self::Output>(self)) }
      }
    }
  )");
  return impl.expand_stream({{"TYBOUNDS", Fill::separated(parts.bounds, ',')},
                             {"NAME", Fill::tree(parts.name)},
                             {"TYPARAMS", Fill::separated(parts.args, ',')},
                             {"STATIC_BOUNDS", Fill::terminated(parts.static_bounds, ',')},
                             {"ITEM_BOUNDS", Fill::terminated(parts.item_bounds, ',')}});
}

}  // namespace generate

TokenStream viradedi_derive_impl(const DeriveItem& item) {
  const generate::ImplParts parts = generate::impl_parts(item);

  std::size_t lifetimes = 0;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind == GenericParamDecl::Kind::Lifetime) ++lifetimes;
  }

  // Decided before the attributes are looked at, so asking for manual covariance has no effect on
  // a type without lifetimes.
  if (lifetimes == 0) return generate::lifetime_free_impl(parts);
  if (lifetimes == 1) {
    // The first matching attribute selects the manual form. Without one, the compiler has to
    // accept the covariance by itself.
    for (const ItemAttribute& attr : item.attrs) {
      if (generate::is_manual_covariance_attribute(attr)) {
        return generate::manual_covariance_impl(item, parts);
      }
    }
    return generate::single_lifetime_impl(parts);
  }
  // The error points at the `<` that opens the parameter list.
  std::optional<Span> open;
  // Without a parsed parameter list, or a span in it, the error falls back to the call site.
  if (item.generics.node) open = syntax::first_span(*item.generics.node);
  return render_compile_error(DeriveError::at(
      open.value_or(Span::call_site()), "derive(Viradedi) cannot have multiple lifetime parameters"));
}

}  // namespace zarn_derive
