// Entry points of the Rust parser. Each reads a whole token stream and gives
// the parsed value or the first departure from the grammar as one error.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "syntax/error.hpp"
#include "syntax/item.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive {

template <class T>
class ParseResult {
 public:
  ParseResult(T value) : v_(std::move(value)) {}            // NOLINT
  ParseResult(DeriveError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const DeriveError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, DeriveError> v_;
};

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
