// What the expression, statement, pattern and item parsers share among
// themselves (syntax/parse_exprs.cpp, parse_stmts.cpp, parse_patterns.cpp,
// parse_items.cpp). Not for use outside the parser.
#pragma once

#include <vector>

#include "syntax/cursor.hpp"
#include "syntax/grammar.hpp"
#include "syntax/parse_support.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::syntax::exprs {

// Where an expression stands, which limits what it may be.
struct Restrictions {
  bool no_struct = false;  // `Path { .. }` is not a struct literal (conditions, scrutinees)
  bool stmt_expr = false;  // a statement: a block-like expression ends it
  bool allow_let = false;  // `let` may appear (conditions of `if`, `while`, match guards)
};

// A full expression (assignment included) under `r`.
NodePtr parse_expr_with(Cursor& c, Restrictions r);
// Postfix operators, then binary operators from a parsed operand (a macro call
// in statement position that turned out to continue).
NodePtr continue_expr(Cursor& c, NodePtr operand, Restrictions r);
// If, match, plain/unsafe/const blocks and loops: they end a statement
// without `;`.
bool is_block_like(const Node& expr);
bool can_begin_expr(const Cursor& c);
// `path ! (...)`, `path ! [...]` or `path ! {...}` ahead.
bool peek_macro_call(const Cursor& c);
// Path, `!`, the delimited group kept raw (kind MacroCall).
NodePtr parse_macro_call(Cursor& c);
// A MacroCall whose group is in braces (`m! { .. }`), which needs no `;`
// where an item or statement ends.
bool is_brace_macro(const Node& mac);
// A block as an expression (kind ExprBlock around Block).
NodePtr parse_block_expr(Cursor& c);
// The tokens ahead start an item, after attributes (kept by the caller).
bool peek_item_start(const Cursor& c);
// An item whose outer attributes were already read: its children from `base`
// (a mark of the stack of children, see `Build`).
NodePtr parse_item_after_attrs(Cursor& c, size_t base);
// A range-pattern bound can start here.
bool peek_range_bound(const Cursor& c);

// Runs `parse(trial, context)` on a copy of the cursor; on a result the
// cursor moves on and the result is returned, on null or a parse error
// nothing moved and null comes back.
using Attempt = NodePtr (*)(Cursor& trial, void* context);
NodePtr attempt(Cursor& c, Attempt parse, void* context = nullptr);
// For `attempt`: the next tree, an invisible group, when its contents are one
// expression (`*kind` ExprGroup) or one pattern (PatGroup), as a node of that
// kind; else null.
NodePtr whole_group(Cursor& t, void* kind);

}  // namespace zarn_derive::syntax::exprs
