// Grammar helpers shared by the attribute, path, type, generics and item
// parsers (not part of the grammar's interface).
#pragma once

#include "syntax/cursor.hpp"
#include "syntax/grammar.hpp"
#include "syntax/keywords.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::syntax {

// A single `=`, not the start of `==` or `=>`.
bool peek_single_eq(const Cursor& c, size_t n = 0);
// A single `:`, not the start of `::`.
bool peek_single_colon(const Cursor& c, size_t n = 0);
// The next token starts a path: `::`, `<` (qualified) or a path identifier.
bool peek_path_start(const Cursor& c);

// A path of kind `kind` (TypePath or ExprPath) in `style`, possibly qualified
// (`<T as Tr>::X`, `<T>::X`).
NodePtr parse_qualified_path(Cursor& c, NodeKind kind, PathStyle style);

// The same children under another kind (a TypePath without qualified self
// becomes the Path of a trait bound or macro call).
NodePtr with_kind(const Node& node, NodeKind kind);
// Whether a TypePath can be read as a plain path (no qualified self).
bool is_plain_type_path(const Node& node);

// A single-segment type path `Name` or `Name<...>` that an angle-bracketed
// argument list may turn into a binding (`Name = T`) or a constraint
// (`Name: Bound`).
bool is_binding_head(const Node& type);

}  // namespace zarn_derive::syntax

#include "syntax/parser.hpp"

namespace zarn_derive::syntax {

// Runs `parse` over the whole of `input`: the first grammar error, else the
// first group left with tokens in it, else "unexpected token" at anything
// after the parsed part.
template <class F>
ParseResult<NodePtr> parse_whole(TokenStream input, F&& parse) {
  try {
    Cursor c = Cursor::top(std::move(input));
    NodePtr node = parse(c);
    if (c.state().leftover) return *c.state().leftover;
    if (!c.eof()) return DeriveError::at(c.span(), "unexpected token");
    return node;
  } catch (const ParseError& e) {
    return e.error();
  }
}

}  // namespace zarn_derive::syntax
