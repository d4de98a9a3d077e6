// Entry points of the Rust parser. Each reads a whole token stream and gives
// the parsed value, or the one error at which reading stopped.
#pragma once

#include "core/derive_error.hpp"
#include "core/result.hpp"
#include "syntax/item.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive {

// A struct, enum or union definition with its outer attributes.
// Takes the stream by value: a stream moved in is read without a copy request.
ParseResult<DeriveItem> parse_derive_item(TokenStream input);

namespace syntax {

// Each takes its stream by value: a stream moved in is read without a copy
// request on the compiler backend.

// One type.
ParseResult<NodePtr> parse_type(TokenStream input);
// One where-clause predicate (`T: 'static`, `'a: 'b`).
ParseResult<NodePtr> parse_where_predicate(TokenStream input);
// One expression.
ParseResult<NodePtr> parse_expr(TokenStream input);
// A source file: inner attributes, then items (kind File).
ParseResult<NodePtr> parse_file(TokenStream input);

}  // namespace syntax
}  // namespace zarn_derive
