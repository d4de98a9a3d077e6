// The parser's grammar functions, one file per area: attributes, paths, types,
// generics, structs, enums and unions, expressions, patterns, statements and
// the other items (syntax/parse_*.cpp). Each reads from a cursor and throws
// ParseError where the tokens stop matching it.
#pragma once

#include <vector>

#include "syntax/cursor.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::syntax {

// ---- Attributes and visibility ----
// `#[...]` while the next token is `#` (not followed by `!`): kind Attribute,
// pushed as children of the node being built (see `Build`); returns how many.
size_t parse_outer_attributes(Cursor& c);
// `#![...]` while the next tokens are `#` `!`, pushed the same way.
void parse_inner_attributes(Cursor& c);
// `pub`, `pub(crate)`, `pub(in path)`...: kind Visibility, or null when absent.
NodePtr parse_visibility(Cursor& c);

// ---- Paths and types ----
enum class PathStyle {
  Type,  // generic arguments without `::` (`Vec<T>`), `Fn(A) -> B` arguments
  Expr,  // generic arguments only after `::` (`f::<T>`)
  Mod,   // no generic arguments (`use`, `pub(in ...)`, attribute paths)
};
// A path (kind Path).
NodePtr parse_path(Cursor& c, PathStyle style);
// A path in expression position, possibly qualified (kind ExprPath).
NodePtr parse_expr_path(Cursor& c);
// A type. `allow_plus`: whether `A + B` (bare trait object, impl bounds) may
// continue it; false after `&`, `*`, `as` and in other places the language
// restricts.
NodePtr parse_type(Cursor& c, bool allow_plus = true);
// True when the next tokens can start a type.
bool can_begin_type(const Cursor& c);
// Bounds separated by `+` (kind Bounds); `allow_plus` false reads one bound.
NodePtr parse_bounds(Cursor& c, bool allow_plus = true);
// `extern` and the ABI string if written (kind Abi).
NodePtr parse_abi(Cursor& c);
// `for<...>` (kind ForBinder), or null when absent.
NodePtr parse_for_binder(Cursor& c);
// Angle-bracketed generic arguments, starting at `<` (kind AngleArgs).
NodePtr parse_angle_args(Cursor& c);

// ---- Generics ----
// `<...>` after an item's name (kind Generics), or null when absent.
NodePtr parse_generics(Cursor& c);
// `where ...` (kind WhereClause), or null when absent. Stops before `{`, `;`
// or `=` (the end of the item's head).
NodePtr parse_where_clause(Cursor& c);
NodePtr parse_where_predicate(Cursor& c);

// ---- Expressions, statements, patterns ----
// An expression. `no_struct`: struct literals are not allowed at the top
// level (conditions of `if`, `while`, `match` scrutinees, `for` iterables).
NodePtr parse_expr(Cursor& c, bool no_struct = false);
NodePtr parse_block(Cursor& c);  // `{ ... }` (kind Block)
NodePtr parse_literal_expr(Cursor& c);  // literal or `-` literal (kind ExprLit)
// A pattern with top-level alternatives (`A | B`).
NodePtr parse_pattern(Cursor& c);
// A pattern without top-level alternatives (closure parameters, `let` without
// parentheses).
NodePtr parse_pattern_no_alt(Cursor& c);
NodePtr parse_stmt(Cursor& c);

// ---- Items ----
// A nested item: attributes, visibility, then the item itself.
NodePtr parse_item(Cursor& c);
// A struct, enum or union definition after its attributes and visibility,
// which the caller pushed as its children from `base` (a mark of the stack of
// children, see `Build`). The next token is `struct`, `enum` or `union` (the
// caller has checked). Kind ItemStruct, ItemEnum or ItemUnion.
NodePtr parse_data_type(Cursor& c, size_t base);

}  // namespace zarn_derive::syntax
