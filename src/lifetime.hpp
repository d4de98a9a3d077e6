// Lifetime substitution: the lifetimes `'static` and `'a`, and a copy of a
// parsed type in which every lifetime written in parsed form is replaced by
// one given lifetime.
//
// A lifetime value is a syntax node of kind `Lifetime`: the apostrophe (an
// OpLeaf "'" with its span) and the identifier after it (with its span). It
// prints as `'` (Joint) followed by the identifier.
#pragma once

#include <string_view>

#include "syntax/tree.hpp"

namespace zarn_derive {

// `'static`, both tokens with the call-site span.
syntax::NodePtr static_lt();

// The lifetime written `text` ("'a"), both tokens with the call-site span.
// `text` must be an apostrophe followed by an identifier (first character
// XID_Start or `_`, the others XID_Continue); panics otherwise.
syntax::NodePtr custom_lt(std::string_view text);

// A new tree equal to `ty` (kinds, tokens and spans) except that every parsed
// lifetime occurrence is a copy of `lifetime`. Raw leaves (macro bodies,
// list-form attribute arguments, raw forms) are kept as written, and elided
// lifetimes stay elided. `ty` is not changed.
syntax::NodePtr replace_lifetime(const syntax::NodePtr& ty, syntax::NodePtr lifetime);

// The rewriter behind `replace_lifetime`: every lifetime occurrence becomes
// `replacement`; the occurrence itself is dropped.
class ReplaceLifetime : public syntax::Rewriter {
 public:
  explicit ReplaceLifetime(syntax::NodePtr replacement) : replacement_(std::move(replacement)) {}

  syntax::NodePtr rewrite_lifetime(syntax::NodePtr lifetime) override;

  const syntax::NodePtr& replacement() const { return replacement_; }

 private:
  syntax::NodePtr replacement_;
};

// The name of a lifetime node, without its apostrophe (`x` for `'x` and for
// `'r#x`).
std::string_view lifetime_name(const syntax::Node& lifetime);

// Does `node` hold, in parsed form, the lifetime named `name` (without the
// apostrophe)?
bool mentions_lifetime(const syntax::Node& node, std::string_view name);

// A copy of `node` in which each parsed occurrence of the lifetime named `name`
// is `lifetime`; other lifetimes, `for<...>` binders included, and every other
// token keep their text and span. `node` is not changed.
syntax::NodePtr rename_lifetime(const syntax::Node& node, std::string_view name,
                                syntax::NodePtr lifetime);

}  // namespace zarn_derive
