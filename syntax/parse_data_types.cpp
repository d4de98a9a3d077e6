// Structs, enums and unions: one grammar for the derive's input and for the
// definitions nested in items and blocks.
#include "syntax/parse_support.hpp"

namespace zarn_derive::syntax {

namespace {

// A definition's, field's or variant's name: an identifier that is not a
// keyword, or any raw identifier.
Ident expect_name(Cursor& c) {
  const TokenTree* t = c.peek();
  if (!t || !t->is_ident() || !is_plain_word(c.peek_word_id())) c.error_expected("identifier");
  return c.next_ident();
}

Child parse_field(Cursor& c, int named) {
  Build ch(c);
  parse_outer_attributes(c);
  push(ch, parse_visibility(c));
  if (named != 0) {
    ch.push_back(expect_name(c));
    ch.push_op(c, ':');
  }
  ch.push_back(parse_type(c));
  return ch.make(NodeKind::Field);
}

// `{ a: A, b: B }` or `(A, B)`, a trailing comma allowed (kind Fields).
NodePtr parse_fields(Cursor& c, Delimiter delimiter) {
  bool named = delimiter == Delimiter::Brace;
  return parse_group_list(c, delimiter, NodeKind::Fields, kGroupList, parse_field, named ? 1 : 0);
}

// Attributes, a visibility (accepted, no part of the variant's meaning), the
// name, fields of either shape or none, and `= discriminant`.
Child parse_variant(Cursor& c, int) {
  Build ch(c);
  parse_outer_attributes(c);
  push(ch, parse_visibility(c));
  ch.push_back(expect_name(c));
  if (c.peek_group(Delimiter::Brace)) {
    ch.push_back(parse_fields(c, Delimiter::Brace));
  } else if (c.peek_group(Delimiter::Parenthesis)) {
    ch.push_back(parse_fields(c, Delimiter::Parenthesis));
  }
  if (peek_single_eq(c)) {
    ch.push_op(c, '=');
    ch.push_back(parse_expr(c));
  }
  return ch.make(NodeKind::Variant);
}

// `{ A, B(u8), C { x: u8 } = 3 }`, a trailing comma allowed (kind Variants).
NodePtr parse_variants(Cursor& c) {
  return parse_group_list(c, Delimiter::Brace, NodeKind::Variants, kGroupList, parse_variant);
}

// After the name and generics: braces of named fields, which end the
// definition; parentheses, then a where clause and `;`; or `;` alone. A where
// clause before the fields rules out the parenthesized form.
void parse_struct_body(Cursor& c, Build& ch) {
  NodePtr where = parse_where_clause(c);
  bool had_where = where != nullptr;
  push(ch, std::move(where));
  if (c.peek_group(Delimiter::Brace)) {
    ch.push_back(parse_fields(c, Delimiter::Brace));
  } else if (!had_where && c.peek_group(Delimiter::Parenthesis)) {
    ch.push_back(parse_fields(c, Delimiter::Parenthesis));
    push(ch, parse_where_clause(c));
    ch.push_op(c, ';');
  } else if (c.peek_punct(';')) {
    ch.push_op(c, ';');
  } else if (had_where) {
    c.error_expected("one of: `{`, `;`");
  } else {
    c.error_expected("one of: `where`, `{`, `(`, `;`");
  }
}

}  // namespace

NodePtr parse_data_type(Cursor& c, size_t base) {
  Build ch(c, base);
  bool is_struct = c.peek_keyword(Word::kStruct);
  bool is_enum = c.peek_keyword(Word::kEnum);
  ch.push_ident(c);
  ch.push_back(expect_name(c));
  push(ch, parse_generics(c));
  if (is_struct) {
    parse_struct_body(c, ch);
    return ch.make(NodeKind::ItemStruct);
  }
  push(ch, parse_where_clause(c));
  if (is_enum) {
    ch.push_back(parse_variants(c));
    return ch.make(NodeKind::ItemEnum);
  }
  ch.push_back(parse_fields(c, Delimiter::Brace));
  return ch.make(NodeKind::ItemUnion);
}

}  // namespace zarn_derive::syntax
