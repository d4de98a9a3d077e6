// Blocks and statements: `let` (with `else`), items, macro statements kept
// raw, expression statements and empty statements.
#include "syntax/parse_exprs_internal.hpp"

namespace zarn_derive::syntax {
namespace exprs {
namespace {

// The statement's children from `base` (its attributes) on.
NodePtr parse_let(Cursor& c, size_t base) {
  Build ch(c, base);
  ch.push_keyword(c, Word::kLet);
  push(ch, parse_pattern(c));
  if (c.peek_punct(':') && !c.peek_op("::")) {
    ch.push_op(c, ':');
    push(ch, parse_type(c, true));
  }
  if (c.peek_punct('=') && !c.peek_op("==") && !c.peek_op("=>")) {
    ch.push_op(c, '=');
    push(ch, parse_expr(c));
    if (auto kw = c.eat_keyword(Word::kElse)) {
      ch.push_back(std::move(*kw));
      if (!c.peek_group(Delimiter::Brace)) c.error_expected("`{`");
      push(ch, parse_block(c));
    }
  }
  ch.push_op(c, ';');
  return ch.make(NodeKind::StmtLet);
}

// The end of an expression statement: `;`, or nothing after a block-like
// expression or at the end of the block (the block's value).
NodePtr finish_expr_stmt(Cursor& c, Build& ch, NodePtr expr) {
  if (c.peek_punct(';')) {
    ch.push_op(c, ';');
  } else if (!c.eof() && !is_block_like(*expr)) {
    c.error_expected("`;`");
  }
  return ch.make(NodeKind::StmtExpr);
}

}  // namespace
}  // namespace exprs

using namespace exprs;

NodePtr parse_stmt(Cursor& c) {
  if (c.peek_punct(';')) return make_node(NodeKind::StmtEmpty, {Child(c.expect_op(";"))});
  Build ch(c);
  parse_outer_attributes(c);
  if (c.peek_keyword(Word::kLet)) return parse_let(c, ch.base());
  if (peek_item_start(c)) return parse_item_after_attrs(c, ch.base());
  Restrictions stmt{false, true, false};
  NodePtr expr;
  if (peek_macro_call(c)) {
    NodePtr mac = parse_macro_call(c);
    bool brace = is_brace_macro(*mac);
    // `m! { .. }` is a statement of its own unless a method call or `?`
    // continues it; `m!(..)` is one when `;` or the block's end follows.
    bool statement = brace ? !(c.peek_punct('.') || c.peek_punct('?')) : (c.peek_punct(';') || c.eof());
    if (statement) {
      ch.push_back(std::move(mac));
      if (c.peek_punct(';')) ch.push_op(c, ';');
      return ch.make(NodeKind::StmtMacro);
    }
    expr = continue_expr(c, make_node_of(NodeKind::ExprMacro, mac), stmt);
  } else {
    expr = parse_expr_with(c, stmt);
  }
  ch.push_back(expr);
  return finish_expr_stmt(c, ch, expr);
}

NodePtr parse_block(Cursor& c) {
  enter_nesting(c, Nesting::Within);
  GroupInfo info;
  Cursor in = c.enter_group(Delimiter::Brace, info);
  Build ch(c);
  parse_inner_attributes(in);
  while (!in.eof()) push(ch, parse_stmt(in));
  in.finish();
  return ch.make_group(NodeKind::Block, info);
}

}  // namespace zarn_derive::syntax
