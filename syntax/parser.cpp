// The parser's entry points: each reads a whole token stream.
#include "syntax/parser.hpp"

#include "syntax/parse_support.hpp"

namespace zarn_derive {

namespace syntax {
namespace {

// Runs `parse` over the whole of `input`: the first grammar error, else the
// first group left with tokens in it, else "unexpected token" at anything
// after the parsed part. `input` (the entry's own parameter, which its
// caller destroys) is consumed here, so that no entry moves it on.
ParseResult<NodePtr> parse_whole(TokenStream& input, NodePtr (*parse)(Cursor& c)) {
  try {
    ParseState state;
    Cursor c = Cursor::top(state, input.into_trees());
    NodePtr node = parse(c);
    if (state.leftover) return std::move(*state.leftover);
    if (!c.eof()) return DeriveError::at(c.span(), "unexpected token");
    return node;
  } catch (const ParseError& e) {
    return e.error();
  }
}

// The derive's input: attributes, a visibility, then a struct, enum or union.
NodePtr parse_derive_definition(Cursor& c) {
  Build head(c);
  parse_outer_attributes(c);
  push(head, parse_visibility(c));
  if (!c.peek_keyword(Word::kStruct) && !c.peek_keyword(Word::kEnum) && !c.peek_keyword(Word::kUnion)) {
    c.error_expected("one of: `struct`, `enum`, `union`");
  }
  return parse_data_type(c, head.base());
}

NodePtr whole_type(Cursor& c) { return parse_type(c); }
NodePtr whole_where_predicate(Cursor& c) { return parse_where_predicate(c); }
NodePtr whole_expr(Cursor& c) { return parse_expr(c, false); }

NodePtr whole_file(Cursor& c) {
  Build ch(c);
  parse_inner_attributes(c);
  while (!c.eof()) push(ch, parse_item(c));
  return ch.make(NodeKind::File);
}

}  // namespace

ParseResult<NodePtr> parse_type(TokenStream input) { return parse_whole(input, whole_type); }

ParseResult<NodePtr> parse_where_predicate(TokenStream input) { return parse_whole(input, whole_where_predicate); }

ParseResult<NodePtr> parse_expr(TokenStream input) { return parse_whole(input, whole_expr); }

ParseResult<NodePtr> parse_file(TokenStream input) { return parse_whole(input, whole_file); }

}  // namespace syntax

ParseResult<DeriveItem> parse_derive_item(TokenStream input) {
  ParseResult<syntax::NodePtr> definition = syntax::parse_whole(input, syntax::parse_derive_definition);
  if (!definition.ok()) return definition.error();
  return derive_item_view(definition.value());
}

}  // namespace zarn_derive
