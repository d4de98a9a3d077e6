// Lifetime substitution: the lifetimes `'static` and `'a`, and a copy of a
// parsed type in which the lifetimes it is written with are replaced by one
// given lifetime.
//
// A lifetime value is a syntax node of kind `Lifetime`: the apostrophe (an
// OpLeaf "'" with its span) and the identifier after it (with its span). It
// prints as `'` (Joint) followed by the identifier.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/tree.hpp"

namespace zarn_derive {

// `'static`, both tokens with the call-site span.
syntax::NodePtr static_lt();

// The lifetime written `text` ("'a"), both tokens with the call-site span.
// `text` must be an apostrophe followed by an identifier (first character
// XID_Start or `_`, the others XID_Continue); panics otherwise.
syntax::NodePtr custom_lt(std::string_view text);

// A new tree equal to `ty` (kinds, tokens and spans) except that every
// lifetime occurrence written in parsed form in the type itself is a copy of
// `lifetime`: reference lifetimes, lifetime arguments of type and trait paths,
// lifetime bounds of trait objects and impl-trait types, precise-capture
// lists, `'_`, `'static` and the item's own lifetime alike. Kept as written:
// - lifetimes that a `for<...>` binder inside the type declares (of a function
//   pointer type, a trait bound or a where predicate), the declaration and
//   every use within the binder's scope (the function pointer type, the bound,
//   the predicate); other lifetimes there, bounds in the binder included, are
//   replaced;
// - everything inside an expression that stands in the type (an array length,
//   a const generic argument, a const parameter's default): labels, `break`
//   and `continue` targets, types of `let`, closures and nested items. Such an
//   expression cannot name the item's lifetime parameter, and a replaced label
//   or a parameter named in a const context would not compile;
// - raw leaves (macro bodies, list-form attribute arguments, raw forms);
// - elided lifetimes, which stay elided.
// `ty` is not changed.
syntax::NodePtr replace_lifetime(const syntax::NodePtr& ty, syntax::NodePtr lifetime);

// The rewriter behind `replace_lifetime`: every lifetime occurrence that it
// meets becomes `replacement` (the occurrence itself is dropped), except those
// that a binder around it declares. It keeps expressions below the node it
// starts from as written, and tracks the names of the binders it is inside.
class ReplaceLifetime : public syntax::Rewriter {
 public:
  explicit ReplaceLifetime(syntax::NodePtr replacement) : replacement_(std::move(replacement)) {}

  syntax::NodePtr rewrite_lifetime(syntax::NodePtr lifetime) override;
  Step enter(const syntax::Node& node) override;
  void leave(const syntax::Node& node) override;

  const syntax::NodePtr& replacement() const { return replacement_; }

 private:
  syntax::NodePtr replacement_;
  // Names declared by the binders around the current node, innermost last;
  // `scopes_` has one entry per node that opened a scope: the size of
  // `bound_` before its names were added.
  std::vector<std::string> bound_;
  std::vector<std::size_t> scopes_;
  // Nodes entered and not yet left: 0 at the node the rewrite starts from.
  std::size_t depth_ = 0;
};

// The name of a lifetime node, without its apostrophe (`x` for `'x` and for
// `'r#x`).
std::string_view lifetime_name(const syntax::Node& lifetime);

// Does `node` hold, in parsed form, the lifetime named `name` (without the
// apostrophe)?
bool mentions_lifetime(const syntax::Node& node, std::string_view name);

// Is the lifetime named `name` written anywhere in `node`: in parsed form, or
// as an apostrophe and identifier among the tokens of a raw leaf (a macro
// body, attribute arguments)?
bool writes_lifetime(const syntax::Node& node, std::string_view name);

// A copy of `node` in which each parsed occurrence of the lifetime named `name`
// is `lifetime`; other lifetimes, `for<...>` binders included, and every other
// token keep their text and span. `node` is not changed.
syntax::NodePtr rename_lifetime(const syntax::Node& node, std::string_view name,
                                syntax::NodePtr lifetime);

}  // namespace zarn_derive
