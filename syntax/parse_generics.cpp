// Generic parameter lists and where clauses.
#include "syntax/parse_support.hpp"

namespace zarn_derive::syntax {

namespace {

// `: 'b + 'c` after a lifetime (the list may be empty, and end in `+`).
void parse_lifetime_bounds(Cursor& c, Build& children) {
  children.push_op(c, ':');
  while (c.peek_lifetime()) {
    children.push_lifetime(c);
    // Without a `+` the list is over. After one, the loop test runs again, so in `'a: 'b + 'c +`
    // the last `+` is kept as a child and the loop then ends with no lifetime after it.
    if (!c.peek_punct('+')) break;
    children.push_op(c, '+');
  }
}

// A const parameter's default: a block, a literal (possibly negated) or a
// path.
NodePtr parse_const_default(Cursor& c) {
  if (c.peek_group(Delimiter::Brace)) return parse_block(c);
  // A `-` counts only with a literal right after it: `-1` is read here, while `-N` falls through
  // to the path check.
  if (c.peek_literal() || (c.peek_punct('-') && c.peek_literal(1)) || c.peek_keyword(Word::kTrue) ||
      c.peek_keyword(Word::kFalse)) {
    return parse_literal_expr(c);
  }
  if (!peek_path_start(c)) c.error_expected("const argument");
  return parse_expr_path(c);
}

Child parse_generic_param(Cursor& c, int) {
  Build children(c);
  parse_outer_attributes(c);
  // Stays as it is for a lifetime; the other branch always replaces it.
  NodeKind kind = NodeKind::LifetimeParam;
  if (c.peek_lifetime()) {
    children.push_lifetime(c);
    if (c.peek_punct(':')) parse_lifetime_bounds(c, children);
  } else {
    // `const N: T = default` or `T: Bounds = Default`.
    const bool is_const = children.eat_keyword(c, Word::kConst);
    const TokenTree* t = c.peek();
    // The null test covers the end of input. As `const` is already consumed here, the message
    // names what is still wanted: an identifier after it, a generic parameter otherwise.
    if (!t || !t->is_ident() || !is_plain_word(c.peek_word_id())) {
      c.error_expected(is_const ? "identifier" : "generic parameter");
    }
    children.push_ident(c);
    if (is_const) {
      children.push_op(c, ':');
      children.push_back(parse_type(c));
      kind = NodeKind::ConstParam;
    } else {
      if (peek_single_colon(c)) {
        children.push_op(c, ':');
        children.push_back(parse_bounds(c));
      }
      kind = NodeKind::TypeParam;
    }
    // Reached only for type and const parameters, so `'a = 'b` leaves the `=` unread.
    if (peek_single_eq(c)) {
      children.push_op(c, '=');
      children.push_back(is_const ? parse_const_default(c) : parse_type(c));
    }
  }
  return children.make(kind);
}

Child where_predicate_entry(Cursor& in, int) { return parse_where_predicate(in); }

bool at_where_end(const Cursor& c) {
  return c.eof() || c.peek_group(Delimiter::Brace) || c.peek_punct(';') || peek_single_eq(c);
}

}  // namespace

// Null means that no `<` is ahead and nothing was consumed.
NodePtr parse_generics(Cursor& c) {
  if (!c.peek_punct('<')) return nullptr;
  enter_nesting(c, Nesting::Within);
  Build children(c);
  children.push_op(c, '<');
  parse_comma_list(c, children, kAngleList, parse_generic_param);
  children.push_op(c, '>');
  return children.make(NodeKind::Generics);
}

NodePtr parse_where_predicate(Cursor& c) {
  enter_nesting(c, Nesting::Within);
  Build children(c);
  if (c.peek_lifetime()) {
    children.push_lifetime(c);
    // The colon is required here, though optional in a parameter list: `<'a>` is accepted, `where
    // 'a` is an error.
    if (!c.peek_punct(':')) c.error_expected("`:`");
    parse_lifetime_bounds(c, children);
    return children.make(NodeKind::LifetimePredicate);
  }
  // The binder is added only when present, so the bounded type is the second child in `for<'a> F:
  // Fn(&'a u8)` but the first in `T: Clone`.
  if (NodePtr binder = parse_for_binder(c)) children.push_back(std::move(binder));
  children.push_back(parse_type(c));
  if (!peek_single_colon(c)) c.error_expected("`:`");
  children.push_op(c, ':');
  children.push_back(parse_bounds(c));
  return children.make(NodeKind::TypePredicate);
}

NodePtr parse_where_clause(Cursor& c) {
  if (!c.peek_keyword(Word::kWhere)) return nullptr;
  Build children(c);
  children.push_ident(c);
  parse_comma_list(c, children, ListEnd{at_where_end, ""}, where_predicate_entry);
  return children.make(NodeKind::WhereClause);
}

}  // namespace zarn_derive::syntax
