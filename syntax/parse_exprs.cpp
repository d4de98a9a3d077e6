// Expressions: precedence climbing over prefix, postfix and binary operators,
// with the primary forms (literals, paths, blocks, control flow, closures,
// struct literals, tuples, arrays, macro calls) below them.
#include <string>

#include "syntax/parse_exprs_internal.hpp"

namespace zarn_derive::syntax {
namespace exprs {
namespace {

// Binding strength, loosest first. Prefix operators bind tighter than casts;
// postfix operators tighter still.
enum Prec : int {
  // The levels must stay consecutive, because callers ask for the next tighter one by adding 1:
  // the right side of a `+` is read at `kSum + 1`, which is `kProduct`. They start at 1 so that 0
  // in `BinOp::prec` is free to mark a token that ends the expression.
  kAssign = 1,
  kRange,
  kOr,
  kAnd,
  kCompare,
  kBitOr,
  kBitXor,
  kBitAnd,
  kShift,
  kSum,
  kProduct,
  // `as` is a word, so it has no row in `kBinOps`, and `parse_assoc_rest` tests for it by itself.
  // Being the tightest level, it joins its neighbour first: in `a * b as T` the right side of `*`
  // is read at this level and takes the cast, giving `a * (b as T)`.
  kCast,
};

// `Right` reads the right side at the operator's own level, `Left` and `None` one level tighter.
// `None` also refuses a second operator of the same level straight after the first. On rows of
// strength 0 the value is not used.
enum class Assoc { Left, Right, None };

struct BinOp {
  std::string_view text;
  int prec;  // 0: ends the expression
  Assoc assoc;
};

// Longest operators first, so that `<<=` is not read as `<`.
constexpr BinOp kBinOps[] = {
    {"<<=", kAssign, Assoc::Right}, {">>=", kAssign, Assoc::Right}, {"...", 0, Assoc::None},
    {"..=", kRange, Assoc::None},   {"==", kCompare, Assoc::None},  {"!=", kCompare, Assoc::None},
    {"<=", kCompare, Assoc::None},  {">=", kCompare, Assoc::None},  {"&&", kAnd, Assoc::Left},
    {"||", kOr, Assoc::Left},       {"<<", kShift, Assoc::Left},    {">>", kShift, Assoc::Left},
    {"+=", kAssign, Assoc::Right},  {"-=", kAssign, Assoc::Right},  {"*=", kAssign, Assoc::Right},
    {"/=", kAssign, Assoc::Right},  {"%=", kAssign, Assoc::Right},  {"^=", kAssign, Assoc::Right},
    {"&=", kAssign, Assoc::Right},  {"|=", kAssign, Assoc::Right},  {"..", kRange, Assoc::None},
    {"=>", 0, Assoc::None},         {"->", 0, Assoc::None},         {"<", kCompare, Assoc::None},
    {">", kCompare, Assoc::None},   {"+", kSum, Assoc::Left},       {"-", kSum, Assoc::Left},
    {"*", kProduct, Assoc::Left},   {"/", kProduct, Assoc::Left},   {"%", kProduct, Assoc::Left},
    {"^", kBitXor, Assoc::Left},    {"&", kBitAnd, Assoc::Left},    {"|", kBitOr, Assoc::Left},
    {"=", kAssign, Assoc::Right},   {".", 0, Assoc::None},
};
static_assert(sizeof(kBinOps) / sizeof(kBinOps[0]) == 35);

// Gives the first row of `kBinOps` that matches the next tokens, and reads nothing. The rows of
// strength 0 have to match before they are turned into null: without the `=>` row, the arrow of a
// match arm would be found as `=`, and without `->`, a return arrow as `-`. Null also covers the
// end of the tokens and a token that is no punctuation.
const BinOp* peek_binop(const Cursor& c) {
  const TokenTree* t = c.peek();
  if (t == nullptr || !t->is_punct()) return nullptr;
  char first = t->punct().as_char();
  for (const BinOp& op : kBinOps) {
    if (op.text.front() == first && c.peek_op(op.text)) return op.prec == 0 ? nullptr : &op;
  }
  return nullptr;
}

bool is_range_op(std::string_view op) { return op == ".." || op == "..="; }
bool is_assign_op(const BinOp& op) { return op.prec == kAssign; }

NodePtr parse_assoc(Cursor& c, int min_prec, Restrictions r);
NodePtr parse_assoc_rest(Cursor& c, int min_prec, Restrictions r, NodePtr lhs);
NodePtr parse_unary(Cursor& c, Restrictions r);
NodePtr parse_postfix(Cursor& c, NodePtr e, Restrictions r);
NodePtr parse_primary(Cursor& c, Restrictions r);
NodePtr parse_expr_group(Cursor& c, Restrictions r);

// Restrictions for an operand inside an operator's reach: a statement's
// block-like rule only applies to its first operand.
Restrictions operand(Restrictions r) {
  // `r` is a copy, so the caller's own rules stay as they were. Only the statement rule is lifted:
  // the ban on struct literals still holds for every operand in an `if` or `while` head.
  r.stmt_expr = false;
  return r;
}

// After `..`: an end follows when the next token can start an expression,
// except a `{` where struct literals are not allowed (`for i in 0.. {}`).
bool range_end_follows(const Cursor& c, Restrictions r) {
  if (!can_begin_expr(c)) return false;
  return !(r.no_struct && c.peek_group(Delimiter::Brace));
}

NodePtr parse_range_end(Cursor& c, const OpLeaf& op, Restrictions r) {
  // `..=` goes on to `parse_assoc` even when nothing can start an expression there, so a missing
  // end is reported as a missing operand. The end is read at `kOr`: `0..a || b` ends at `a || b`,
  // while a following `=` or second `..` is left to the caller.
  if (op.text == "..=" || range_end_follows(c, r)) return parse_assoc(c, kRange + 1, operand(r));
  return nullptr;
}

// Reads the first operand, then lets `parse_assoc_rest` fold in each operator of at least
// `min_prec`. For `a + b * c` from `kAssign`: `a` is the left side, `+` asks for a right side at
// `kProduct`, that call reads `b` and takes `* c`, and the result is `a + (b * c)`.
NodePtr parse_assoc(Cursor& c, int min_prec, Restrictions r) {
  // A fragment whose tokens start with an operator (`-1`, `..n`) is one
  // operand all the same.
  if (NodePtr group = parse_expr_group(c, r)) {
    // The group was read without what follows it, so its suffixes are taken first and bind tighter
    // than the operators after it.
    return parse_assoc_rest(c, min_prec, r, parse_postfix(c, std::move(group), r));
  }
  // A range without a start returns straight from here and not through `parse_assoc_rest`, so an
  // operator after its end is left to the caller. The last test keeps `...` from being read as
  // `..`.
  if ((c.peek_op("..") || c.peek_op("..=")) && !c.peek_op("...")) {
    // The end may itself start with `..`, which comes back here without passing through
    // `parse_unary`, so this path has to count its own level.
    enter_nesting(c);
    OpLeaf op = c.peek_op("..=") ? c.expect_op("..=") : c.expect_op("..");
    Build ch(c);
    NodePtr end = parse_range_end(c, op, r);
    leave_level(c);
    ch.push_back(std::move(op));
    push(ch, std::move(end));
    return ch.make(NodeKind::ExprRange);
  }
  NodePtr lhs = parse_unary(c, r);
  return parse_assoc_rest(c, min_prec, r, std::move(lhs));
}

// Folds operators onto `lhs` until one is looser than `min_prec` or is no operator. In `a - b - c`
// the right side of the first `-` is read at `kProduct` and stops after `b`; the loop then takes
// the second `-` with `a - b` as its left side, giving `(a - b) - c`.
NodePtr parse_assoc_rest(Cursor& c, int min_prec, Restrictions r, NodePtr lhs) {
  for (;;) {
    // A block-like statement ends here, so in `match x {} - 1` the `-` is left for what comes
    // next. Once an operator has been folded in, `lhs` is no longer block-like and the test does
    // not stop the loop again.
    if (r.stmt_expr && is_block_like(*lhs)) return lhs;
    if (c.peek_keyword(Word::kAs)) {
      if (kCast < min_prec) break;
      Build ch(c);
      ch.push_back(lhs);
      ch.push_ident(c);
      ch.push_back(parse_type(c, false));
      lhs = ch.make(NodeKind::ExprCast);
      continue;
    }
    // `op` points into the static table, not at the tokens, so it can still be read after the
    // cursor has moved past the operator.
    const BinOp* op = peek_binop(c);
    if (op == nullptr || op->prec < min_prec) break;
    Build ch(c);
    ch.push_back(lhs);
    OpLeaf leaf = c.expect_op(op->text);
    ch.push_back(leaf);
    Restrictions sub = operand(r);
    // `let` is passed on only through `&&`: `if a && let P = x` is read, while in `a || let P = x`
    // the right side refuses the `let`.
    sub.allow_let = r.allow_let && op->text == "&&";
    if (is_range_op(op->text)) {
      push(ch, parse_range_end(c, leaf, sub));
      lhs = ch.make(NodeKind::ExprRange);
      // The end was read one level tighter than a range, so the second `..` of `a..b..c` is still
      // the next operator here. Without this test the loop would fold it into a range of a range.
      const BinOp* next = peek_binop(c);
      if (next && next->prec == kRange) c.error("range operators cannot be chained");
      continue;
    }
    NodeKind kind = is_assign_op(*op) ? NodeKind::ExprAssign : NodeKind::ExprBinary;
    NodePtr rhs;
    if (op->assoc == Assoc::Right) {
      // `a = b = c` is `a = (b = c)`: each right side is a level deeper.
      enter_nesting(c);
      rhs = parse_assoc(c, op->prec, sub);
      leave_level(c);
    } else {
      // The right side holds only tighter operators; the next one of this
      // strength comes back to this loop, so a chain is parsed by iteration.
      rhs = parse_assoc(c, op->prec + 1, sub);
    }
    ch.push_back(rhs);
    lhs = ch.make(kind);
    // Ranges have left the loop body above, so only comparisons get here. They share one level, so
    // `a < b == c` is refused as well as `a < b < c`; `(a < b) == c` passes because the
    // parentheses make one operand.
    if (op->assoc == Assoc::None) {
      const BinOp* next = peek_binop(c);
      if (next && next->prec == op->prec) c.error("comparison operators cannot be chained");
    }
  }
  return lhs;
}

// Prefix operators recurse, and the innermost operand takes its suffixes before any prefix node is
// made: `-x.f()` is `-(x.f())`. Casts and binary operators are left to `parse_assoc_rest`, so `-a
// as T` is `(-a) as T`, and an attribute covers only the operand it stands before, not a whole
// sum.
NodePtr parse_unary(Cursor& c, Restrictions r) {
  enter_nesting(c);
  NodePtr e;
  const bool attributed = c.peek_punct('#');
  if (attributed || c.peek_punct('-') || c.peek_punct('!') || c.peek_punct('*') || c.peek_punct('&')) {
    Build ch(c);
    NodeKind kind = NodeKind::ExprAttributed;
    if (attributed) {
      // The count is 0 when `#` is followed by `!`, the inner form, which cannot stand before an
      // operand.
      if (parse_outer_attributes(c) == 0) c.error_expected("expression");
    } else {
      // One `&` at a time: `&&x` is a borrow of a borrow.
      char text = c.peek()->punct().as_char();
      ch.push_back(OpLeaf{std::string_view(&text, 1), {c.next_span()}});
      kind = NodeKind::ExprUnary;
      if (text == '&') {
        kind = NodeKind::ExprRef;
        // `raw` is also an ordinary name, so it is a keyword here only before `const` or `mut`:
        // `&raw const x` is a raw borrow, while `&raw` borrows a variable called `raw`.
        if (c.peek_keyword(Word::kRaw) && (c.peek_keyword(Word::kConst, 1) || c.peek_keyword(Word::kMut, 1))) {
          ch.push_ident(c);
          ch.push_ident(c);
        } else {
          ch.eat_keyword(c, Word::kMut);
        }
      }
    }
    push(ch, parse_unary(c, r));
    e = ch.make(kind);
  } else {
    e = parse_expr_group(c, r);
    if (!e) e = parse_primary(c, r);
    e = parse_postfix(c, e, r);
  }
  leave_level(c);
  return e;
}

// `x.0.1` arrives as `x`, `.`, float `0.1`: two tuple indices.
bool split_tuple_index(const Literal& lit, std::string_view& first, std::string_view& second) {
  // Accepts only digits, one dot and digits, with no suffix: `0.1` has its dot at 1 and gives `0`
  // and `1`. An exponent (`1e3`), a missing half (`1.`) or a second dot is refused, and the caller
  // then reports a bad field name.
  if (lit.kind() != LitKind::Float || lit.suffix_symbol()) return false;
  std::string_view t = lit.text();
  size_t dot = t.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i != dot && (t[i] < '0' || t[i] > '9')) return false;
  }
  first = t.substr(0, dot);
  second = t.substr(dot + 1);
  return true;
}

Literal index_literal(std::string_view text, Span span) {
  return Literal(LitKind::Integer, 0, Symbol::intern(text), kNothing, span);
}

Child expr_entry(Cursor& t, int) { return parse_expr(t); }

NodePtr parse_call_args(Cursor& c) {
  return parse_group_list(c, Delimiter::Parenthesis, NodeKind::CallArgs, kGroupListUntilGap, expr_entry);
}

// Reads one `.` suffix and wraps `e` in it. A number is a tuple index, and a name is a method call
// if parentheses follow and a field if not. `parse_postfix` calls this again for each further dot.
NodePtr parse_dot_suffix(Cursor& c, NodePtr e) {
  Build ch(c);
  ch.push_back(e);
  ch.push_back(c.expect_op("."));
  if (c.peek_keyword(Word::kAwait)) {
    ch.push_ident(c);
    return ch.make(NodeKind::ExprAwait);
  }
  if (c.peek_literal()) {
    Literal lit = c.peek()->literal();
    // An index with a suffix, such as `x.0u8`, fails this test and also the split below, and so is
    // an error.
    if (lit.kind() == LitKind::Integer && !lit.suffix_symbol()) {
      c.bump();
      ch.push_back(Child(std::move(lit)));
      return ch.make(NodeKind::ExprField);
    }
    std::string_view first, second;
    if (!split_tuple_index(lit, first, second)) c.error_expected("field name or tuple index");
    c.bump();
    // The two indices and the dot between them came from one token, so all three get its span. For
    // `x.0.1` the result is a field `1` of the field `0` of `x`, the same nesting as if the dots
    // had come apart.
    Span span = lit.span();
    ch.push_back(Child(index_literal(first, span)));
    NodePtr inner = ch.make(NodeKind::ExprField);
    Build outer(c);
    outer.push_back(inner);
    outer.push_back(OpLeaf{".", {span}});
    outer.push_back(Child(index_literal(second, span)));
    return outer.make(NodeKind::ExprField);
  }
  if (!c.peek_ident()) c.error_expected("field name or method");
  ch.push_ident(c);
  bool turbofish = false;
  // `::` is two punctuation tokens, so the `<` is looked for at offset 2. Generic arguments belong
  // only to a method call, so once they have been read a missing `(` is an error and not a field.
  if (c.peek_op("::") && c.peek_punct('<', 2)) {
    ch.push_op(c, "::");
    push(ch, parse_angle_args(c));
    turbofish = true;
  }
  if (c.peek_group(Delimiter::Parenthesis)) {
    push(ch, parse_call_args(c));
    return ch.make(NodeKind::ExprMethodCall);
  }
  if (turbofish) c.error_expected("`(`");
  return ch.make(NodeKind::ExprField);
}

NodePtr parse_postfix(Cursor& c, NodePtr e, Restrictions r) {
  for (;;) {
    // A `..` is left for `parse_assoc_rest`, so `a..b` is a range and not a field of `a`.
    if (c.peek_punct('.') && !c.peek_op("..")) {
      e = parse_dot_suffix(c, std::move(e));
      continue;
    }
    Build ch(c);
    ch.push_back(e);
    NodeKind kind;
    // The dot and `?` are tried before the block-like rule below, so `match x {}.f()` and `match x
    // {}?` carry on the same expression even in statement position.
    if (c.peek_punct('?')) {
      ch.push_op(c, '?');
      kind = NodeKind::ExprTry;
    } else if (r.stmt_expr && is_block_like(*e)) {
      // A block-like statement is not called or indexed: `match x {} (a)` is
      // two statements.
      ch.drop();
      return e;
    } else if (c.peek_group(Delimiter::Parenthesis)) {
      ch.push_back(parse_call_args(c));
      kind = NodeKind::ExprCall;
    } else if (c.peek_group(Delimiter::Bracket)) {
      GroupInfo info;
      Cursor in = c.enter_group(Delimiter::Bracket, info);
      Build index(c);
      index.push_back(parse_expr(in));
      in.finish();
      ch.push_back(index.make_group(NodeKind::IndexArg, info));
      kind = NodeKind::ExprIndex;
    } else {
      // `e` was pushed before it was known whether a suffix follows. It is handed back on its own,
      // so the pushed child has to be given up first.
      ch.drop();
      return e;
    }
    e = ch.make(kind);
  }
}

NodePtr parse_paren_or_tuple(Cursor& c) {
  GroupInfo info;
  Cursor in = c.enter_group(Delimiter::Parenthesis, info);
  Build ch(c);
  if (in.eof()) return make_group_node(NodeKind::ExprTuple, info, {});
  // `parse_expr` starts from fresh restrictions, so those of an enclosing head stop at the
  // parenthesis: `if x == (S { a: 1 }) {}` can hold a struct literal.
  push(ch, parse_expr(in));
  // The comma decides: `(a)` is a parenthesized expression, `(a,)` a tuple of one, and `()`,
  // handled above, the empty tuple.
  if (!in.peek_punct(',')) {
    in.finish();
    return ch.make_group(NodeKind::ExprParen, info);
  }
  ch.push_op(in, ',');
  parse_comma_list(in, ch, kGroupListUntilGap, expr_entry);
  in.finish();
  return ch.make_group(NodeKind::ExprTuple, info);
}

NodePtr parse_array(Cursor& c) {
  GroupInfo info;
  Cursor in = c.enter_group(Delimiter::Bracket, info);
  Build ch(c);
  if (in.eof()) return make_group_node(NodeKind::ExprArray, info, {});
  push(ch, parse_expr(in));
  if (in.peek_punct(';')) {
    ch.push_op(in, ';');
    push(ch, parse_expr(in));
    in.finish();
    return ch.make_group(NodeKind::ExprRepeat, info);
  }
  if (in.peek_punct(',')) {
    ch.push_op(in, ',');
    parse_comma_list(in, ch, kGroupListUntilGap, expr_entry);
  }
  in.finish();
  return ch.make_group(NodeKind::ExprArray, info);
}

// One entry of a struct literal: a field, or the `..` rest that ends the list.
bool parse_field_value(Cursor& in, Build& out, int) {
  // The expression after `..` may be missing: `S { a, .. }` gives a rest that holds only the
  // operator, `S { ..b }` one with `b` as well.
  if (in.peek_op("..") && !in.peek_op("..=")) {
    Build rest(in);
    rest.push_op(in, "..");
    if (!in.eof()) push(rest, parse_expr(in));
    out.push_back(rest.make(NodeKind::StructRest));
    return false;
  }
  Build field(in);
  parse_outer_attributes(in);
  if (in.peek_literal()) {
    Literal index = in.expect_literal();
    // A number names a field of a tuple struct (`S { 0: x }`) and must have a value. A name may
    // stand alone, as in `S { a }`, and then the entry holds just the name.
    if (index.kind() != LitKind::Integer) in.error("expected identifier or tuple index");
    field.push_back(std::move(index));
    field.push_op(in, ':');
    push(field, parse_expr(in));
  } else {
    field.push_back(in.expect_ident("field name"));
    if (in.peek_punct(':') && !in.peek_op("::")) {
      field.push_op(in, ':');
      push(field, parse_expr(in));
    }
  }
  out.push_back(field.make(NodeKind::FieldValue));
  return true;
}

NodePtr parse_struct_body(Cursor& c) {
  return parse_group_list(c, Delimiter::Brace, NodeKind::StructBody,
                          kGroupListUntilGap, parse_field_value);
}

NodePtr parse_path_expr(Cursor& c, Restrictions r) {
  // Asked before the path is read, because `parse_expr_path` would take the path and leave the `!`
  // behind.
  if (peek_macro_call(c)) return make_node_of(NodeKind::ExprMacro, parse_macro_call(c));
  NodePtr path = parse_expr_path(c);
  if (!r.no_struct && c.peek_group(Delimiter::Brace)) {
    return make_node_of(NodeKind::ExprStruct, path, parse_struct_body(c));
  }
  return path;
}

NodePtr parse_block_body(Cursor& c) {
  if (!c.peek_group(Delimiter::Brace)) c.error_expected("`{`");
  return parse_block(c);
}

NodePtr parse_if(Cursor& c) {
  enter_nesting(c, Nesting::Within);
  Build ch(c);
  ch.push_keyword(c, Word::kIf);
  // Struct literals are barred in the condition, so that in `if x { .. }` the brace opens the body
  // and is not read as fields of `x`. `let` is allowed.
  push(ch, parse_expr_with(c, Restrictions{true, false, true}));
  push(ch, parse_block_body(c));
  if (auto kw = c.eat_keyword(Word::kElse)) {
    ch.push_back(std::move(*kw));
    if (c.peek_keyword(Word::kIf)) {
      push(ch, parse_if(c));
    } else {
      // The last `else` block is wrapped so that the child after `else` is an expression either
      // way: another `if`, or a block expression.
      push(ch, make_node_of(NodeKind::ExprBlock, parse_block_body(c)));
    }
  }
  return ch.make(NodeKind::ExprIf);
}

NodePtr parse_match(Cursor& c) {
  Build ch(c);
  ch.push_keyword(c, Word::kMatch);
  push(ch, parse_expr_with(c, Restrictions{true, false, false}));
  if (!c.peek_group(Delimiter::Brace)) c.error_expected("`{`");
  GroupInfo info;
  Cursor in = c.enter_group(Delimiter::Brace, info);
  Build arms(c);
  parse_inner_attributes(in);
  while (!in.eof()) {
    Build arm(c);
    parse_outer_attributes(in);
    push(arm, parse_pattern(in));
    if (in.peek_keyword(Word::kIf)) {
      Build guard(c);
      guard.push_ident(in);
      // A guard is followed by `=>`, not by a brace, so unlike the matched value it may contain
      // struct literals.
      push(guard, parse_expr_with(in, Restrictions{false, false, true}));
      arm.push_back(guard.make(NodeKind::MatchGuard));
    }
    arm.push_op(in, "=>");
    // The body is read under the statement rule, since a block body needs no comma: in `A => {}
    // (b) => c` the `(b)` is the next arm's pattern and not a call of the block.
    NodePtr body = parse_expr_with(in, Restrictions{false, true, false});
    // Asked before `body` is moved away. The comma may be left out only after a block-like body or
    // after the last arm.
    bool block_like = is_block_like(*body);
    push(arm, std::move(body));
    if (in.peek_punct(',')) {
      arm.push_op(in, ',');
    } else if (!in.eof() && !block_like) {
      in.error_expected("`,`");
    }
    arms.push_back(arm.make(NodeKind::MatchArm));
  }
  in.finish();
  ch.push_back(arms.make_group(NodeKind::MatchArms, info));
  return ch.make(NodeKind::ExprMatch);
}

// Loops and labelled blocks; `label` is the `'a:` already read, or null.
NodePtr parse_loop(Cursor& c, NodePtr label) {
  Build ch(c);
  push(ch, std::move(label));
  if (c.peek_keyword(Word::kLoop)) {
    ch.push_ident(c);
    push(ch, parse_block_body(c));
    return ch.make(NodeKind::ExprLoop);
  }
  if (c.peek_keyword(Word::kWhile)) {
    ch.push_ident(c);
    push(ch, parse_expr_with(c, Restrictions{true, false, true}));
    push(ch, parse_block_body(c));
    return ch.make(NodeKind::ExprWhile);
  }
  if (c.peek_keyword(Word::kFor)) {
    ch.push_ident(c);
    push(ch, parse_pattern(c));
    ch.push_keyword(c, Word::kIn);
    push(ch, parse_expr_with(c, Restrictions{true, false, false}));
    push(ch, parse_block_body(c));
    return ch.make(NodeKind::ExprFor);
  }
  if (c.peek_group(Delimiter::Brace)) {
    push(ch, parse_block(c));
    return ch.make(NodeKind::ExprBlock);
  }
  // Reached only with a label: the call without one is made when the next word is already `loop`,
  // `while` or `for`.
  c.error_expected("`loop`, `while`, `for` or a block after a label");
}

bool at_closing_bar(const Cursor& c) { return c.peek_punct('|'); }

Child parse_closure_param(Cursor& c, int) {
  Build param(c);
  parse_outer_attributes(c);
  // A `|` at the top of a parameter has to be the closing bar, so alternatives are not read here.
  push(param, parse_pattern_no_alt(c));
  if (c.peek_punct(':') && !c.peek_op("::")) {
    param.push_op(c, ':');
    push(param, parse_type(c, true));
  }
  return param.make(NodeKind::ClosureParam);
}

NodePtr parse_closure(Cursor& c, Restrictions r) {
  Build ch(c);
  push(ch, parse_for_binder(c));
  // Each modifier is optional, but they are taken in this order only: `async move |x|` is read,
  // while `move async |x|` stops at the missing bar.
  for (Word word : {Word::kConst, Word::kStatic, Word::kAsync, Word::kMove}) {
    ch.eat_keyword(c, word);
  }
  Build params(c);
  // An empty parameter list arrives as the single operator `||`, which stands for both bars.
  if (c.peek_op("||")) {
    params.push_op(c, "||");
  } else {
    params.push_op(c, '|');
    parse_comma_list(c, params, ListEnd{at_closing_bar, ""}, parse_closure_param);
    params.push_op(c, '|');
  }
  ch.push_back(params.make(NodeKind::ClosureParams));
  if (c.peek_op("->")) {
    ch.push_op(c, "->");
    // After a written return type the body must be a block; without one it is any expression.
    push(ch, parse_type(c, true));
    push(ch, parse_block_expr(c));
  } else {
    // The body keeps the ban on struct literals, since a closure in an `if` or `while` head is
    // still followed by that head's brace. The statement rule is lifted, so the body of `|x| match
    // x {} - 1` includes the `- 1`.
    Restrictions body = r;
    body.stmt_expr = false;
    body.allow_let = false;
    push(ch, parse_expr_with(c, body));
  }
  return ch.make(NodeKind::ExprClosure);
}

// Whether only closure modifiers stand between token `n` and an opening bar. The order of the
// modifiers is not checked here but in `parse_closure`. `||` passes too, as its first token is a
// bar.
bool peek_closure_after(const Cursor& c, size_t n) {
  while (c.peek_keyword(Word::kMove, n) || c.peek_keyword(Word::kAsync, n) || c.peek_keyword(Word::kStatic, n)) ++n;
  return c.peek_punct('|', n);
}

// `break`, `return`, `yield`: a value follows when something can start an
// expression there.
bool value_follows(const Cursor& c, Restrictions r) {
  return can_begin_expr(c) && !(r.no_struct && c.peek_group(Delimiter::Brace));
}

// An expression that a word starts: `word` is the next token's.
NodePtr parse_keyword_expr(Cursor& c, Restrictions r, Word kw) {
  // First what does not start with the keyword as a child of its own, or is
  // no expression.
  switch (kw) {
    case Word::kIf: return parse_if(c);
    case Word::kMatch: return parse_match(c);
    case Word::kFor:
      // `for<'a> |x| ..` is a closure with a binder; any other `for` is a loop.
      if (c.peek_punct('<', 1)) goto closure;
      [[fallthrough]];
    case Word::kLoop:
    case Word::kWhile: return parse_loop(c, nullptr);
    case Word::kConst:
      // A `const` or `async` with its brace goes on to the shared code below, which reads the
      // keyword as the node's first child. Without the brace it can only be the modifier of a
      // closure.
      if (c.peek_group(Delimiter::Brace, 1)) break;
      goto closure_after;
    case Word::kAsync:
      if (c.peek_group(Delimiter::Brace, c.peek_keyword(Word::kMove, 1) ? 2 : 1)) break;
      goto closure_after;
    case Word::kMove:
    case Word::kStatic: goto closure_after;
    case Word::kLet:
      if (!r.allow_let) c.error("expected expression, found `let` statement");
      break;
    case Word::kTrue:
    case Word::kFalse:
    case Word::kUnderscore:
    case Word::kUnsafe:
    case Word::kTry:
    case Word::kBreak:
    case Word::kContinue:
    case Word::kReturn:
    case Word::kYield:
    case Word::kBecome: break;
    default: goto fail;
  }
  {
    Build ch(c);
    ch.push_ident(c);
    NodeKind kind;
    switch (kw) {
      case Word::kTrue:
      case Word::kFalse: kind = NodeKind::ExprLit; break;
      case Word::kUnderscore: kind = NodeKind::ExprUnderscore; break;
      case Word::kUnsafe:
      case Word::kTry:
        // `unsafe`, `try` and `const` blocks have the same kind as a plain block and differ by the
        // keyword child in front. That makes them block-like for `is_block_like`, while an `async`
        // block, with a kind of its own, is not.
        ch.push_back(parse_block_body(c));
        kind = NodeKind::ExprBlock;
        break;
      case Word::kConst:
        ch.push_back(parse_block(c));
        kind = NodeKind::ExprBlock;
        break;
      case Word::kAsync:
        ch.eat_keyword(c, Word::kMove);
        push(ch, parse_block(c));
        kind = NodeKind::ExprAsync;
        break;
      case Word::kBecome:
        ch.push_back(parse_expr(c));
        kind = NodeKind::ExprBecome;
        break;
      case Word::kLet:
        push(ch, parse_pattern(c));
        ch.push_op(c, '=');
        // The value is read at `kCompare`, above `&&` and `||`, so a chain is not swallowed: `let
        // A = x && y` is `(let A = x) && y`. Struct literals are barred because the brace of the
        // `if` or `while` may follow.
        push(ch, parse_assoc(c, kAnd + 1, Restrictions{true, false, false}));
        kind = NodeKind::ExprLet;
        break;
      default:
        // `break`, `continue`, `return`, `yield`.
        if ((kw == Word::kBreak || kw == Word::kContinue) && c.peek_lifetime()) push(ch, c.expect_lifetime());
        kind = kw == Word::kBreak      ? NodeKind::ExprBreak
               : kw == Word::kContinue ? NodeKind::ExprContinue
               : kw == Word::kReturn   ? NodeKind::ExprReturn
                                       : NodeKind::ExprYield;
        // `continue` takes a label at most. For the others, `return` before a `;` or at the end of
        // a group has no value, and in the head of an `if` a following brace is the body, not the
        // value.
        if (kw != Word::kContinue && value_follows(c, r)) push(ch, parse_expr(c));
        break;
    }
    return ch.make(kind);
  }
closure_after:
  if (!peek_closure_after(c, 1)) goto fail;
closure:
  return parse_closure(c, r);
fail:
  c.error_expected("expression");
}

// `async` and `try` start an expression of their own only in their keyword
// forms: `async {}`, `async move {}`, `async |x| ..`, `try {}`.
bool peek_edition_keyword_expr(const Cursor& c) {
  if (c.peek_keyword(Word::kTry)) return c.peek_group(Delimiter::Brace, 1);
  if (!c.peek_keyword(Word::kAsync)) return false;
  size_t n = c.peek_keyword(Word::kMove, 1) ? 2 : 1;
  return c.peek_group(Delimiter::Brace, n) || peek_closure_after(c, 1);
}

// A fragment that macro expansion wrapped stays one operand when it is a
// whole expression (null, with nothing read, otherwise: its tokens are read
// as if unwrapped).
NodePtr parse_expr_group(Cursor& c, Restrictions r) {
  if (!c.peek_invisible_group()) return nullptr;
  // Levels and their trees stay in place for the whole parse.
  const TokenTree* at = c.peek_tree();
  // `parse_assoc`, `parse_unary` and `parse_primary` each ask about the same group. Remembering
  // the last one refused saves parsing it again each time, which would multiply with every group
  // nested inside another.
  if (c.state().no_expr_group == at) return nullptr;
  NodeKind kind = NodeKind::ExprGroup;
  NodePtr group = attempt(c, whole_group, &kind);
  if (!group) {
    c.state().no_expr_group = at;
    return nullptr;
  }
  // A path fragment followed by braces is a struct literal.
  bool path = group->children[0].node()->kind == NodeKind::ExprPath;
  if (path && !r.no_struct && c.peek_group(Delimiter::Brace)) {
    return make_node_of(NodeKind::ExprStruct, group, parse_struct_body(c));
  }
  return group;
}

NodePtr parse_primary(Cursor& c, Restrictions r) {
  if (NodePtr group = parse_expr_group(c, r)) return group;
  const TokenTree* t = c.peek();
  if (t == nullptr) goto fail;
  if (t->is_literal()) return make_node(NodeKind::ExprLit, {Child(c.expect_literal())});
  if (t->is_group()) {
    switch (t->group().delimiter()) {
      case Delimiter::Parenthesis: return parse_paren_or_tuple(c);
      case Delimiter::Bracket: return parse_array(c);
      case Delimiter::Brace: return make_node_of(NodeKind::ExprBlock, parse_block(c));
      case Delimiter::None: break;
    }
    goto fail;
  }
  if (c.peek_lifetime()) {
    Build label(c);
    label.push_lifetime(c);
    label.push_op(c, ':');
    return parse_loop(c, label.make(NodeKind::Label));
  }
  if (c.peek_punct('|')) return parse_closure(c, r);
  if (t->is_ident()) {
    const Ident& id = t->ident();
    if (!is_path_segment_ident(id) || (!id.is_raw() && peek_edition_keyword_expr(c))) {
      return parse_keyword_expr(c, r, c.peek_word_id());
    }
    return parse_path_expr(c, r);
  }
  if (peek_path_start(c)) return parse_path_expr(c, r);
fail:
  c.error_expected("expression");
}

}  // namespace

// Judges by the next tokens alone, so true does not promise that an expression can be read. Signs
// that are also binary operators count as a start: `return - 1` returns `-1`.
bool can_begin_expr(const Cursor& c) {
  const TokenTree* t = c.peek();
  if (t == nullptr) return false;
  if (t->is_literal() || t->is_group()) return true;
  if (t->is_ident()) {
    // A path (a raw identifier has no word: a name), or a keyword that
    // starts an expression.
    constexpr WordSet kStarts =
        word_bit(Word::kAsync) | word_bit(Word::kDo) | word_bit(Word::kBox) | word_bit(Word::kBreak) |
        word_bit(Word::kConst) | word_bit(Word::kContinue) | word_bit(Word::kFalse) | word_bit(Word::kFor) |
        word_bit(Word::kIf) | word_bit(Word::kLet) | word_bit(Word::kLoop) | word_bit(Word::kMatch) |
        word_bit(Word::kMove) | word_bit(Word::kReturn) | word_bit(Word::kTrue) | word_bit(Word::kTry) |
        word_bit(Word::kUnsafe) | word_bit(Word::kWhile) | word_bit(Word::kYield) | word_bit(Word::kStatic) |
        word_bit(Word::kBecome);
    const Word w = c.peek_word_id();
    return is_path_segment_word(w) || in_set(kStarts, w);
  }
  if (t->is_punct()) {
    switch (t->punct().as_char()) {
      case '!': case '-': case '*': case '&': case '|': case '<': case '#': return true;
      case '.': return c.peek_op("..");
      case ':': return c.peek_op("::");
      case '\'': return c.peek_lifetime();
      default: return false;
    }
  }
  return false;
}

bool is_block_like(const Node& expr) {
  const Node* e = &expr;
  // Through attributes to the expression they are on.
  while (e->kind == NodeKind::ExprAttributed) {
    if (e->children.empty() || !e->children.back().is_node() || !e->children.back().node()) return false;
    e = e->children.back().node();
  }
  switch (e->kind) {
    case NodeKind::ExprBlock:
    case NodeKind::ExprIf:
    case NodeKind::ExprMatch:
    case NodeKind::ExprLoop:
    case NodeKind::ExprWhile:
    case NodeKind::ExprFor:
      return true;
    default:
      return false;
  }
}

// `n` is the offset of the path's last identifier, and each character of `::` is a token. For
// `a::b!(x)`: `a` is at 0, `::` at 1 and 2, `b` at 3, so `n` becomes 3, `!` is at 4 and the group
// at 5. Asking for the group, and refusing `!=`, keeps `a != (b)` a comparison.
bool peek_macro_call(const Cursor& c) {
  size_t n = 0;
  if (c.peek_op("::")) n = 2;
  const TokenTree* t = c.peek(n);
  if (t == nullptr || !t->is_ident()) return false;
  const Ident& first = t->ident();
  if (!is_path_segment_ident(first)) return false;
  while (c.peek_op("::", n + 1) && c.peek_ident(n + 3)) n += 3;
  if (!c.peek_punct('!', n + 1) || c.peek_op("!=", n + 1)) return false;
  return c.peek_group(Delimiter::Parenthesis, n + 2) || c.peek_group(Delimiter::Bracket, n + 2) ||
         c.peek_group(Delimiter::Brace, n + 2);
}

NodePtr parse_macro_call(Cursor& c) {
  NodePtr path = parse_path(c, PathStyle::Mod);
  OpLeaf bang = c.expect_op("!");
  if (!c.peek_group(Delimiter::Parenthesis) && !c.peek_group(Delimiter::Bracket) &&
      !c.peek_group(Delimiter::Brace)) {
    c.error_expected("delimited token tree");
  }
  Child body = c.next_raw();
  return make_node(NodeKind::MacroCall, {Child(path), Child(bang), body});
}

bool is_brace_macro(const Node& mac) {
  for (const Child& part : mac.children) {
    if (part.is_raw() && part.raw().tree.is_group()) return part.raw().tree.group().delimiter() == Delimiter::Brace;
  }
  return false;
}

NodePtr parse_expr_with(Cursor& c, Restrictions r) { return parse_assoc(c, kAssign, r); }

// A parse for `attempt`, which hands `kind` through as its untyped context: `ExprGroup` reads an
// expression, any other kind a pattern.
NodePtr whole_group(Cursor& t, void* kind) {
  const NodeKind k = *static_cast<const NodeKind*>(kind);
  GroupInfo info;
  Cursor in = t.enter_invisible_group(info);
  NodePtr inner = k == NodeKind::ExprGroup ? parse_expr(in) : parse_pattern(in);
  // Tokens left over mean that the group is not one whole operand, as with `a b`. Null tells
  // `attempt` to undo the reading.
  if (!in.eof()) return nullptr;
  return make_group_node(k, info, {Child(inner)});
}

// Runs `parse` on a copy of the cursor, and `c` moves only when a node comes back. Null and a
// `ParseError` both count as failure and end in the same clean-up; any other exception passes
// through.
NodePtr attempt(Cursor& c, Attempt parse, void* context) {
  Cursor trial = c;
  // A group left with tokens is recorded only while none is: a trial can set
  // it, never change it.
  bool had_leftover = c.state().leftover.has_value();
  // Children pushed during the trial go to a list in the state, which is not copied with the
  // cursor. Cutting it back to this mark keeps a failed trial's children out of the node that the
  // caller is building.
  size_t mark = children_mark(c);
  // The levels a failed parse leaves counted are the trial's.
  const int depth = c.state().depth;
  try {
    if (NodePtr n = parse(trial, context)) {
      c = trial;
      return n;
    }
  } catch (const ParseError&) {
    // A throw skips the `leave_level` calls on its way out, so the count has to be put back by
    // hand. A parse that returns null has passed through them.
    c.state().depth = depth;
  }
  unwind_to(c.state().children, mark);
  if (!had_leftover) c.state().leftover.reset();
  return nullptr;
}

// Goes on from an operand that the caller has already read: first its suffixes, then operators of
// every strength, in the same order as in `parse_assoc`.
NodePtr continue_expr(Cursor& c, NodePtr e, Restrictions r) {
  e = parse_postfix(c, std::move(e), r);
  return parse_assoc_rest(c, kAssign, r, std::move(e));
}

NodePtr parse_block_expr(Cursor& c) { return make_node_of(NodeKind::ExprBlock, parse_block_body(c)); }

}  // namespace exprs

NodePtr parse_expr(Cursor& c, bool no_struct) {
  exprs::Restrictions r;
  r.no_struct = no_struct;
  return exprs::parse_expr_with(c, r);
}

NodePtr parse_literal_expr(Cursor& c) {
  // The sign and the number become children of a single literal node, whereas `parse_unary` makes
  // a unary expression of `-1`. A `-` with no literal after it falls through to `expect_literal`.
  if (c.peek_punct('-') && c.peek_literal(1)) {
    OpLeaf minus{"-", {c.next_span()}};
    return make_node(NodeKind::ExprLit, {Child(std::move(minus)), Child(c.expect_literal())});
  }
  if (c.peek_keyword(Word::kTrue) || c.peek_keyword(Word::kFalse)) {
    return make_node(NodeKind::ExprLit, {Child(c.next_ident())});
  }
  return make_node(NodeKind::ExprLit, {Child(c.expect_literal())});
}

}  // namespace zarn_derive::syntax
