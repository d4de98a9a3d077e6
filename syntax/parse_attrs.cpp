// Attributes (`#[...]`, `#![...]`) and visibility (`pub`, `pub(crate)`, ...).
#include "syntax/parse_support.hpp"

namespace zarn_derive::syntax {

namespace {

// An attribute's contents: a path, then nothing, one delimited group kept as
// written, or `=` and an expression.
void parse_meta(Cursor& c, Build& children) {
  children.push_back(parse_path(c, PathStyle::Mod));
  if (c.peek_group(Delimiter::Parenthesis) || c.peek_group(Delimiter::Bracket) ||
      c.peek_group(Delimiter::Brace)) {
    children.push_raw(c);
  } else if (c.peek_punct('=')) {
    children.push_op(c, '=');
    children.push_back(parse_expr(c));
  }
}

NodePtr meta_in_group(Cursor& in, int) {
  Build parts(in);
  parse_meta(in, parts);
  return parts.make(NodeKind::Invisible);
}

// The bracket group after `#` or `#!`; contents that a macro's fragment
// wrapped in an invisible group are one Invisible node.
NodePtr parse_attr_body(Cursor& c) {
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Bracket, info);
  Build children(c);
  GroupInfo meta_group;
  if (NodePtr m = parse_in_invisible_group(inner, meta_group, meta_in_group)) {
    children.push_back(make_group_node(NodeKind::Invisible, meta_group, m->children));
  } else {
    parse_meta(inner, children);
  }
  inner.finish();
  return children.make_group(NodeKind::AttrBody, info);
}

NodePtr parse_attribute(Cursor& c, bool inner_form) {
  Build children(c);
  children.push_op(c, '#');
  if (inner_form) children.push_op(c, '!');
  children.push_back(parse_attr_body(c));
  return children.make(NodeKind::Attribute);
}

}  // namespace

size_t parse_outer_attributes(Cursor& c) {
  Build attrs(c);
  while (c.peek_punct('#') && !c.peek_punct('!', 1)) attrs.push_back(parse_attribute(c, false));
  return attrs.size();
}

void parse_inner_attributes(Cursor& c) {
  Build attrs(c);
  while (c.peek_punct('#') && c.peek_punct('!', 1) && c.peek_group(Delimiter::Bracket, 2)) {
    attrs.push_back(parse_attribute(c, true));
  }
}

namespace {

// Whether the parenthesis group after `pub` is a restriction: exactly `crate`,
// `self` or `super`, or `in` followed by something. Anything else is the type
// of a tuple field (`pub (u8, u16)`).
bool is_restriction(const Cursor& c) {
  if (!c.peek_group(Delimiter::Parenthesis, 1)) return false;
  Cursor probe = c;
  probe.bump();  // `pub`
  GroupInfo info;
  Cursor inner = probe.enter_group(Delimiter::Parenthesis, info);
  if (inner.peek_keyword(Word::kIn)) return inner.peek(1) != nullptr;
  if (inner.peek_keyword(Word::kCrate) || inner.peek_keyword(Word::kSelfValue) || inner.peek_keyword(Word::kSuper)) {
    return inner.peek(1) == nullptr;
  }
  return false;
}

NodePtr visibility_in_group(Cursor& in, int) { return parse_visibility(in); }

}  // namespace

NodePtr parse_visibility(Cursor& c) {
  // A macro's visibility fragment: the visibility in its invisible group.
  if (c.peek_invisible_group()) {
    if (NodePtr v = parse_invisible(c, visibility_in_group)) return v;
  }
  if (!c.peek_keyword(Word::kPub)) return nullptr;
  bool restricted = is_restriction(c);
  Build children(c);
  children.push_ident(c);
  if (restricted) {
    GroupInfo info;
    Cursor inner = c.enter_group(Delimiter::Parenthesis, info);
    Build parts(c);
    if (auto in = inner.eat_keyword(Word::kIn)) {
      parts.push_back(*in);
      parts.push_back(parse_path(inner, PathStyle::Mod));
    } else {
      parts.push_ident(inner);
    }
    inner.finish();
    children.push_back(parts.make_group(NodeKind::VisRestriction, info));
  }
  return children.make(NodeKind::Visibility);
}

}  // namespace zarn_derive::syntax
