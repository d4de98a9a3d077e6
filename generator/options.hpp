// The derive's option `#[zarn(crate = "path")]`: the path by which the impl
// names the runtime crate.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "host/token/token.hpp"
#include "syntax/item.hpp"

namespace zarn_derive::generate {

// The options that the definition's attributes give, or the error at a
// malformed option. `runtime` is the runtime crate's path as the impl writes
// it in front of `::Viradedi`: `zarn` at the call site, or the tokens of the
// option's path, which resolve at the call site and are located at the
// option's string literal.
//
// The option is an attribute with the path `zarn` (one identifier, raw or not)
// in list form, any delimiter, whose arguments name the key `crate`: one
// element (elements are separated by commas, a trailing comma allowed) that
// begins with the identifier `crate`. Such an attribute must be exactly
// `crate = "path"` with a string literal (plain or raw, no suffix) holding a
// path: an optional leading `::`, then identifiers (raw ones too) separated by
// `::`, blanks allowed between the parts. `crate` and `self` may start it and
// `super` may follow them or another `super`; no other keyword, no generic
// arguments. A second such attribute is refused. Attributes of other paths,
// and `zarn` attributes that do not name the key `crate`, are not read here:
// `#[zarn(prove_covariance_manually)]` selects the manual proof by its own
// rule, and stands in an attribute of its own.
//
// With `read_manual_proof`, also whether an attribute selects the manual proof
// (`is_manual_covariance_attribute`); each list-form attribute is read once.
struct DeriveOptions {
  std::vector<TokenTree> runtime;
  bool manual_proof = false;
};
// Reads them into `options` (fresh); false, with `error` set, at a malformed
// option.
bool derive_options(const DeriveItem& item, bool read_manual_proof, DeriveOptions& options, DeriveError& error);

// The default: `zarn` at the call site.
std::vector<TokenTree> default_runtime_path();

// The path that the string value `value` (escapes already resolved) names, at
// `span`; the error (located at `at`) when it is not one.
Result<std::vector<TokenTree>> parse_runtime_path(std::string_view value, Span span, Span at);

}  // namespace zarn_derive::generate
