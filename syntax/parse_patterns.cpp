// Patterns: bindings, wildcards, rests, literals, ranges, references,
// tuples, slices, paths, tuple-struct and struct patterns, alternatives,
// macro calls kept raw, `box` and const blocks.
#include "syntax/parse_exprs_internal.hpp"

namespace zarn_derive::syntax {
namespace exprs {
namespace {

bool peek_range_op(const Cursor& c) { return c.peek_op("..=") || c.peek_op("...") || c.peek_op(".."); }

// Tries the longer operators first, because `..` is also the beginning of `..=` and `...`. When
// none of them is next, the last line reports the missing `..`.
OpLeaf expect_range_op(Cursor& c) {
  if (c.peek_op("..=")) return c.expect_op("..=");
  if (c.peek_op("...")) return c.expect_op("...");
  return c.expect_op("..");
}

// Takes a `-` without looking past it; the callers in this file check beforehand that a literal
// follows the sign. `true` and `false` arrive as identifiers rather than literals, hence their own
// branch.
NodePtr parse_pat_lit(Cursor& c) {
  Build ch(c);
  if (c.peek_punct('-')) ch.push_op(c, '-');
  if (c.peek_keyword(Word::kTrue) || c.peek_keyword(Word::kFalse)) {
    ch.push_ident(c);
  } else {
    ch.push_back(c.expect_literal());
  }
  return ch.make(NodeKind::PatLit);
}

NodePtr parse_const_block_pat(Cursor& c) {
  Ident kw = c.expect_keyword(Word::kConst);
  return make_node(NodeKind::PatConstBlock, {Child(std::move(kw)), Child(parse_block(c))});
}

// Accepts the same three forms as peek_range_bound, in the same order. Keep the two in step:
// parse_range_rest uses that test to decide whether an optional end is there to be read.
NodePtr parse_range_bound(Cursor& c) {
  if (c.peek_literal() || (c.peek_punct('-') && c.peek_literal(1))) return parse_pat_lit(c);
  if (c.peek_keyword(Word::kConst) && c.peek_group(Delimiter::Brace, 1)) return parse_const_block_pat(c);
  if (peek_path_start(c)) return make_node_of(NodeKind::PatPath, parse_expr_path(c));
  c.error_expected("range pattern bound");
}

// `start` followed by a range operator: the rest of the range pattern.
NodePtr parse_range_rest(Cursor& c, NodePtr start) {
  Build ch(c);
  // `start` is null for a pattern such as `..=5`; push then adds nothing and the operator becomes
  // the first child.
  push(ch, std::move(start));
  OpLeaf op = expect_range_op(c);
  // Read before `op` is moved into the children. `1..` may stop here, while `1..=` and `1...` must
  // have an end, so a missing one is reported by parse_range_bound.
  bool end_required = op.text != "..";
  ch.push_back(std::move(op));
  if (end_required || peek_range_bound(c)) push(ch, parse_range_bound(c));
  return ch.make(NodeKind::PatRange);
}

// A start bound, then a range when a range operator follows.
NodePtr maybe_range(Cursor& c, NodePtr start) {
  if (peek_range_op(c)) return parse_range_rest(c, std::move(start));
  return start;
}

Child pattern_entry(Cursor& t, int) { return parse_pattern(t); }

NodePtr parse_pat_list(Cursor& c, NodeKind kind, Delimiter delimiter) {
  return parse_group_list(c, delimiter, kind,
                          kGroupListUntilGap, pattern_entry);
}

NodePtr parse_paren_pat(Cursor& c) {
  // Reads everything as a tuple first and decides afterwards. The commas are kept as children, so
  // the count tells the forms apart: `()` has 0, `(p)` has 1 and `(p,)` has 2.
  NodePtr list = parse_pat_list(c, NodeKind::PatTuple, Delimiter::Parenthesis);
  // `(p)` is a parenthesized pattern; `(p,)`, `()` and `(..)` are tuples.
  if (list->children.size() == 1 && !list->children[0].is_node(NodeKind::PatRest)) {
    return make_group_node(NodeKind::PatParen, *list->group, list->children);
  }
  return list;
}

// Reads `[ref] [mut] name [@ pattern]`, with the two keywords in that order only. It serves plain
// bindings as well as shorthand struct fields such as `ref mut x`.
NodePtr parse_binding(Cursor& c) {
  Build ch(c);
  ch.eat_keyword(c, Word::kRef);
  ch.eat_keyword(c, Word::kMut);
  if (!c.peek_ident()) c.error_expected("identifier");
  const Ident& name = c.peek()->ident();
  // Keywords are identifier tokens too, so the kind of token alone is not enough to accept a name.
  if (!is_path_segment_ident(name)) c.error_expected("identifier");
  ch.push_ident(c);
  if (c.peek_punct('@')) {
    ch.push_op(c, '@');
    // No alternatives after `@`: in `x @ 1 | 2` the binding takes just `1`, and the `|` is left
    // for parse_pattern.
    push(ch, parse_pattern_no_alt(c));
  }
  return ch.make(NodeKind::PatIdent);
}

// One entry of a struct pattern: a field, or the `..` rest (with the
// attributes before it) that ends the list.
bool parse_pat_field(Cursor& in, Build& out, int) {
  // Marks the stack before the attributes are pushed, so that the field built from this mark takes
  // them as its first children.
  size_t base = children_mark(in);
  parse_outer_attributes(in);
  if (in.peek_op("..") && !in.peek_op("..=")) {
    // The attributes stay in the list, before the rest.
    out.push_back(make_node(NodeKind::PatRest, {Child(in.expect_op(".."))}));
    return false;
  }
  Build field(in, base);
  // `x: p` and `0: p` (a tuple index) name their field; anything else is shorthand. A `::` after
  // the name does not count as the colon.
  bool named = (in.peek_ident() || in.peek_literal()) && in.peek_punct(':', 1) && !in.peek_op("::", 1);
  if (named) {
    if (in.peek_literal()) {
      field.push_back(in.expect_literal());
    } else {
      field.push_ident(in);
    }
    field.push_op(in, ':');
    push(field, parse_pattern(in));
  } else {
    field.eat_keyword(in, Word::kBox);
    push(field, parse_binding(in));
  }
  out.push_back(field.make(NodeKind::PatField));
  return true;
}

NodePtr parse_struct_pat_fields(Cursor& c) {
  return parse_group_list(c, Delimiter::Brace, NodeKind::PatStructFields,
                          kGroupListUntilGap, parse_pat_field);
}

// Decides by the token after the name whether a lone identifier is a binding. `A(`, `A {`, `a::b`,
// `A..` and `m!` go to the path branch instead. A constant such as `NONE` standing alone counts as
// a binding, since the tokens cannot tell the two apart.
bool is_binding_ident(const Cursor& c) {
  const TokenTree* t = c.peek();
  if (t == nullptr || !t->is_ident()) return false;
  if (!is_plain_ident(t->ident())) return false;
  if (c.peek_group(Delimiter::Parenthesis, 1) || c.peek_group(Delimiter::Brace, 1)) return false;
  if (c.peek_op("..", 1) || c.peek_op("::", 1)) return false;
  // The `!` of `!=` does not make the name a macro call.
  return !(c.peek_punct('!', 1) && !c.peek_op("!=", 1));
}

NodePtr parse_path_pat(Cursor& c) {
  // Must come before the path is read, or the macro's name would be consumed as a path and its `!`
  // left behind.
  if (peek_macro_call(c)) return make_node_of(NodeKind::PatMacro, parse_macro_call(c));
  NodePtr path = parse_expr_path(c);
  if (c.peek_group(Delimiter::Parenthesis)) {
    NodePtr fields = parse_pat_list(c, NodeKind::PatTupleFields, Delimiter::Parenthesis);
    return make_node_of(NodeKind::PatTupleStruct, path, fields);
  }
  if (c.peek_group(Delimiter::Brace)) {
    return make_node_of(NodeKind::PatStruct, path, parse_struct_pat_fields(c));
  }
  // With no fields after it, the path may be the start of a range, as in `A..=B`.
  return maybe_range(c, make_node_of(NodeKind::PatPath, path));
}

}  // namespace

bool peek_range_bound(const Cursor& c) {
  if (c.peek_literal() || (c.peek_punct('-') && c.peek_literal(1))) return true;
  if (c.peek_keyword(Word::kConst) && c.peek_group(Delimiter::Brace, 1)) return true;
  return peek_path_start(c);
}

}  // namespace exprs

using namespace exprs;

// Picks the form from the first tokens. Every successful case ends at `done`, which gives back the
// nesting level taken here, so a new case must jump or fall through to it rather than return.
NodePtr parse_pattern_no_alt(Cursor& c) {
  enter_nesting(c);
  NodePtr p = nullptr;
  const TokenTree* t;
  if (c.peek_invisible_group()) {
    NodeKind kind = NodeKind::PatGroup;
    // A null result is no error: the group could not be read whole as a pattern, and the cases
    // below get their turn.
    p = attempt(c, whole_group, &kind);
    if (p) goto done;
  }
  t = c.peek();
  if (t == nullptr) goto fail;
  if (t->is_literal() || (c.peek_punct('-') && c.peek_literal(1))) {
    p = maybe_range(c, parse_pat_lit(c));
  } else if (t->is_group()) {
    if (c.peek_group(Delimiter::Parenthesis)) {
      p = parse_paren_pat(c);
    } else if (c.peek_group(Delimiter::Bracket)) {
      p = parse_pat_list(c, NodeKind::PatSlice, Delimiter::Bracket);
    } else {
      goto fail;
    }
  } else if (c.peek_op("..=") || c.peek_op("...")) {
    p = parse_range_rest(c, nullptr);
  } else if (c.peek_op("..")) {
    // `..` is two punctuation tokens, so what follows it is at offset 2. `..5` and `..-5` are
    // ranges, while the `..` in `[a, ..]` is a rest.
    if (c.peek_literal(2) || (c.peek_punct('-', 2) && c.peek_literal(3)) || peek_path_start(c, 2)) {
      p = parse_range_rest(c, nullptr);
    } else {
      p = make_node(NodeKind::PatRest, {Child(c.expect_op(".."))});
    }
  } else if (c.peek_punct('&')) {
    // One `&` at a time: `&&p` is a reference to a reference.
    Build ch(c);
    ch.push_op(c, '&');
    ch.eat_keyword(c, Word::kMut);
    // Binds tighter than `|`: `&a | b` is the alternatives `&a` and `b`.
    push(ch, parse_pattern_no_alt(c));
    p = ch.make(NodeKind::PatRef);
  } else {
    // A raw identifier such as `r#box` is not a keyword, so it skips the keyword cases and is
    // tried as a name.
    const Word w = t->is_ident() && !t->ident().is_raw() ? c.peek_word_id() : Word::kNone;
    if (w == Word::kUnderscore) {
      p = make_node(NodeKind::PatWild, {Child(c.next_ident())});
    } else if (w == Word::kTrue || w == Word::kFalse) {
      p = parse_pat_lit(c);
    } else if (w == Word::kRef || w == Word::kMut) {
      p = parse_binding(c);
    } else if (w == Word::kBox) {
      Build ch(c);
      ch.push_ident(c);
      ch.push_back(parse_pattern_no_alt(c));
      p = ch.make(NodeKind::PatBox);
    } else if (w == Word::kConst && c.peek_group(Delimiter::Brace, 1)) {
      p = maybe_range(c, parse_const_block_pat(c));
    } else if (is_binding_ident(c)) {
      p = parse_binding(c);
    } else if (peek_path_start(c)) {
      p = parse_path_pat(c);
    } else {
      goto fail;
    }
  }
done:
  leave_level(c);
  return p;
fail:
  c.error_expected("pattern");
}

NodePtr parse_pattern(Cursor& c) {
  Build ch(c);
  bool leading = false;
  // A single leading `|` is allowed and kept as a child; `||` is not taken for one.
  if (c.peek_punct('|') && !c.peek_op("||")) {
    ch.push_op(c, '|');
    leading = true;
  }
  push(ch, parse_pattern_no_alt(c));
  while (c.peek_punct('|') && !c.peek_op("||") && !c.peek_op("|=")) {
    ch.push_op(c, '|');
    push(ch, parse_pattern_no_alt(c));
  }
  if (ch.size() == 1 && !leading) {
    // Copies the node out before drop() pops its slot. One pattern without a leading `|` is
    // returned bare, while `| a` becomes a PatOr of two children.
    NodePtr only = ch[0].node();
    ch.drop();
    return only;
  }
  return ch.make(NodeKind::PatOr);
}

}  // namespace zarn_derive::syntax
