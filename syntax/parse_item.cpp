// The derive's input: a struct, enum or union definition, read into the
// syntax tree and given typed access as a DeriveItem.
#include "syntax/parse_support.hpp"

namespace zarn_derive {

using syntax::Child;
using syntax::Cursor;
using syntax::GroupInfo;
using syntax::NodeKind;
using syntax::NodePtr;

namespace {

// ---- Typed views of parsed nodes ----

ItemAttribute view_attribute(const NodePtr& attr) {
  ItemAttribute out;
  out.node = attr;
  // The body is read by position: child 0 is the path and what follows picks the form. No second
  // child means a bare attribute, a raw second child is a list, and otherwise the value is taken
  // from child 2, so `a::b = "x"` gives the path {a, b} and the node of its value.
  const syntax::Node* body = attr->find(NodeKind::AttrBody);
  const syntax::Node& path = *body->children[0].node();
  for (const Child& c : path.children) {
    // A `::` is a leading one only while no segment has been collected: in `::a::b` the first sets
    // the flag, and at the second `a` is already in `out.path`.
    if (c.is_op("::") && out.path.empty()) out.leading_colon = true;
    if (c.is_node(NodeKind::PathSegment)) out.path.push_back(c.node()->children[0].ident());
  }
  if (body->children.size() == 1) {
    out.form = ItemAttribute::Form::Bare;
  } else if (body->children[1].is_raw()) {
    out.form = ItemAttribute::Form::List;
    out.list = body->children[1].raw().tree.group();
  } else {
    out.form = ItemAttribute::Form::NameValue;
    out.value = body->children[2].node();
  }
  return out;
}

// The attributes at the front of `node`'s children; `i` is left at the first
// other child.
std::vector<ItemAttribute> view_attributes(const syntax::Node& node, size_t& i) {
  std::vector<ItemAttribute> out;
  while (i < node.children.size() && node.children[i].is_node(NodeKind::Attribute)) {
    out.push_back(view_attribute(node.children[i].node()));
    ++i;
  }
  return out;
}

GenericParamDecl view_param(const NodePtr& param) {
  GenericParamDecl out;
  out.node = param;
  const auto& ch = param->children;
  size_t i = 0;
  out.attrs = view_attributes(*param, i);
  switch (param->kind) {
    case NodeKind::LifetimeParam:
      out.kind = GenericParamDecl::Kind::Lifetime;
      out.lifetime = ch[i].node();
      break;
    case NodeKind::TypeParam:
      out.kind = GenericParamDecl::Kind::Type;
      out.name = ch[i++].ident();
      // The parts after the name are told apart by what they are, since each of them may be
      // missing. Bounds have to be tested before the plain node case, which would otherwise take
      // them for the default type.
      for (; i < ch.size(); ++i) {
        if (ch[i].is_op(":")) {
          out.colon = ch[i].op();
        } else if (ch[i].is_node(NodeKind::Bounds)) {
          for (const Child& b : ch[i].node()->children) {
            if (b.is_node()) out.bounds.push_back(b.node());
            if (b.is_op("+")) out.plus.push_back(b.op());
          }
        } else if (ch[i].is_op("=")) {
          out.eq = ch[i].op();
        } else if (ch[i].is_node()) {
          out.default_type = ch[i].node();
        }
      }
      break;
    case NodeKind::ConstParam:
      out.kind = GenericParamDecl::Kind::Const;
      // Offsets from the first child after the attributes: name at i + 1, type at i + 3, default
      // at i + 5. `const N: usize = 3` without attributes has six children, so i + 5 = 5 is in
      // range; without the default there are four and the test fails.
      out.name = ch[i + 1].ident();
      out.const_type = ch[i + 3].node();
      if (i + 5 < ch.size()) out.default_value = ch[i + 5].node();
      break;
    default:
      panic("not a generic parameter: " + std::string(syntax::kind_name(param->kind)));
  }
  return out;
}

Generics view_generics(const NodePtr& generics) {
  Generics out;
  out.node = generics;
  // Without a parameter list the result is empty and its node stays null.
  if (!generics) return out;
  for (const Child& c : generics->children) {
    if (c.is_node()) out.params.push_back(view_param(c.node()));
  }
  return out;
}

FieldDecl view_field(const NodePtr& field) {
  FieldDecl out;
  out.node = field;
  size_t i = 0;
  out.attrs = view_attributes(*field, i);
  const auto& ch = field->children;
  // Indexing without a bounds check relies on parse_field, which ends every field with a type, so
  // something follows the attributes.
  if (ch[i].is_node(NodeKind::Visibility)) out.vis = ch[i++].node();
  // In a tuple field the next child is already the type node, so no name is set.
  if (ch[i].is_ident()) out.name = ch[i].ident();
  out.type = ch.back().node();
  return out;
}

FieldSet view_fields(const NodePtr& fields) {
  FieldSet out;
  if (!fields) return out;
  // Reads the delimiter through `group`, so the node must have been made with one, as parse_fields
  // does.
  out.shape = fields->group->delimiter == Delimiter::Brace ? FieldSet::Shape::Named
                                                           : FieldSet::Shape::Unnamed;
  out.group = fields->group;
  for (const Child& c : fields->children) {
    if (c.is_node()) out.fields.push_back(view_field(c.node()));
  }
  // Commas are children beside the fields: `(A, B,)` gives four children ending in `,`, while `(A,
  // B)` gives three ending in a field. The emptiness test guards `back()`.
  out.trailing_comma = !fields->children.empty() && fields->children.back().is_op(",");
  return out;
}

VariantDecl view_variant(const NodePtr& variant) {
  VariantDecl out;
  out.node = variant;
  size_t i = 0;
  out.attrs = view_attributes(*variant, i);
  const auto& ch = variant->children;
  // A visibility is stepped over, not copied to the view; it can still be reached through
  // `out.node`.
  if (ch[i].is_node(NodeKind::Visibility)) ++i;
  out.name = ch[i++].ident();
  // Moving `i` past the fields lets the next test see the `=`. For `A(u8) = 3` the fields are at
  // 1, the `=` at 2 and the discriminant at 3; for `A = 3` the `=` is already at 1.
  if (i < ch.size() && ch[i].is_node(NodeKind::Fields)) out.fields = view_fields(ch[i++].node());
  if (i < ch.size() && ch[i].is_op("=")) out.discriminant = ch[i + 1].node();
  return out;
}

// ---- Grammar of the definition ----

Ident expect_name(Cursor& c) {
  // What follows relies on error_expected not returning: at the end of the input `t` is null and
  // there is no token to take.
  const TokenTree* t = c.peek();
  if (!t || !t->is_ident() || !syntax::is_plain_ident(t->ident())) {
    c.error_expected("identifier");
  }
  return c.next().ident();
}

NodePtr parse_field(Cursor& c, bool named) {
  // view_field depends on the order built here: attributes, visibility, the name with its `:`, and
  // the type last.
  std::vector<Child> children;
  for (NodePtr& a : syntax::parse_outer_attributes(c)) children.emplace_back(std::move(a));
  if (NodePtr vis = syntax::parse_visibility(c)) children.emplace_back(std::move(vis));
  if (named) {
    children.emplace_back(expect_name(c));
    children.emplace_back(c.expect_op(":"));
  }
  children.emplace_back(syntax::parse_type(c));
  return syntax::make_node(NodeKind::Field, std::move(children));
}

// `{ a: A, b: B }` or `(A, B)`, trailing comma allowed.
NodePtr parse_fields(Cursor& c, Delimiter delimiter) {
  GroupInfo info;
  Cursor inner = c.enter_group(delimiter, info);
  std::vector<Child> children;
  while (!inner.eof()) {
    children.emplace_back(parse_field(inner, delimiter == Delimiter::Brace));
    // The end is tested on both sides of a field. `(A, B)` leaves here after B, `(A, B,)` and an
    // empty group leave through the loop condition, and anything but a comma between two fields is
    // an error.
    if (inner.eof()) break;
    children.emplace_back(inner.expect_op(","));
  }
  inner.finish();
  return syntax::make_group_node(NodeKind::Fields, info, std::move(children));
}

NodePtr parse_variant(Cursor& c) {
  std::vector<Child> children;
  for (NodePtr& a : syntax::parse_outer_attributes(c)) children.emplace_back(std::move(a));
  if (NodePtr vis = syntax::parse_visibility(c)) children.emplace_back(std::move(vis));
  children.emplace_back(expect_name(c));
  if (c.peek_group(Delimiter::Brace)) {
    children.emplace_back(parse_fields(c, Delimiter::Brace));
  } else if (c.peek_group(Delimiter::Parenthesis)) {
    children.emplace_back(parse_fields(c, Delimiter::Parenthesis));
  }
  if (syntax::peek_single_eq(c)) {
    children.emplace_back(c.expect_op("="));
    children.emplace_back(syntax::parse_expr(c));
  }
  return syntax::make_node(NodeKind::Variant, std::move(children));
}

void parse_variants(Cursor& c, DeriveItem& item) {
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Brace, info);
  item.variants_group = info;
  // Tells how the loop ended: cleared after each variant and set after each comma, it is true for
  // `{ A, B, }` and false for `{ A, B }` and `{}`.
  bool comma = false;
  while (!inner.eof()) {
    item.variants.push_back(view_variant(parse_variant(inner)));
    comma = false;
    if (inner.eof()) break;
    (void)inner.expect_op(",");
    comma = true;
  }
  inner.finish();
  item.variants_trailing_comma = comma;
}

void parse_body(Cursor& c, DeriveItem& item) {
  // A where clause stands before a brace body but after a tuple body, so it is tried here and
  // again once the parentheses are read. The tuple branch requires that none was found here, which
  // also keeps the second call from overwriting a clause.
  item.where_clause = syntax::parse_where_clause(c);
  switch (item.kind) {
    case DeriveItem::Kind::Struct:
      if (c.peek_group(Delimiter::Brace)) {
        item.fields = view_fields(parse_fields(c, Delimiter::Brace));
      } else if (!item.where_clause && c.peek_group(Delimiter::Parenthesis)) {
        item.fields = view_fields(parse_fields(c, Delimiter::Parenthesis));
        item.where_clause = syntax::parse_where_clause(c);
        (void)c.expect_op(";");
        item.semi = true;
      } else if (c.peek_punct(';')) {
        (void)c.expect_op(";");
        item.semi = true;
      } else if (item.where_clause) {
        // Once a where clause is read, neither another `where` nor a tuple body may follow, hence
        // the shorter list.
        c.error_expected("one of: `{`, `;`");
      } else {
        c.error_expected("one of: `where`, `{`, `(`, `;`");
      }
      break;
    case DeriveItem::Kind::Enum:
      parse_variants(c, item);
      break;
    case DeriveItem::Kind::Union:
      item.fields = view_fields(parse_fields(c, Delimiter::Brace));
      break;
  }
}

void parse_definition(Cursor& c, DeriveItem& item) {
  std::vector<NodePtr> attrs = syntax::parse_outer_attributes(c);
  for (const NodePtr& a : attrs) item.attrs.push_back(view_attribute(a));
  item.vis = syntax::parse_visibility(c);
  if (c.peek_keyword("struct")) {
    item.kind = DeriveItem::Kind::Struct;
  } else if (c.peek_keyword("enum")) {
    item.kind = DeriveItem::Kind::Enum;
  } else if (c.peek_keyword("union")) {
    item.kind = DeriveItem::Kind::Union;
  } else {
    c.error_expected("one of: `struct`, `enum`, `union`");
  }
  // The branches above only peek, so the keyword is taken once, here, for all three kinds.
  item.kind_keyword = c.next().ident();
  item.name = expect_name(c);
  item.generics = view_generics(syntax::parse_generics(c));
  parse_body(c, item);
}

}  // namespace

ParseResult<DeriveItem> parse_derive_item(TokenStream input) {
  // The grammar functions report failure by throwing ParseError, which becomes a returned error
  // here.
  try {
    Cursor c = Cursor::top(std::move(input));
    DeriveItem item;
    parse_definition(c, item);
    // Tokens left over in a group are recorded in the cursor's state instead of thrown, so a
    // definition can be read to its end and still have to fail. This error goes ahead of the one
    // for trailing tokens.
    if (c.state().leftover) return *c.state().leftover;
    if (!c.eof()) return DeriveError::at(c.span(), "unexpected token");
    return item;
  } catch (const ParseError& e) {
    return e.error();
  }
}

namespace syntax {

ParseResult<NodePtr> parse_type(TokenStream input) {
  // Inside the lambda the argument is a Cursor, so the call picks the Cursor overload and does not
  // come back to this function.
  return parse_whole(std::move(input), [](Cursor& c) { return parse_type(c); });
}

ParseResult<NodePtr> parse_where_predicate(TokenStream input) {
  return parse_whole(std::move(input), [](Cursor& c) { return parse_where_predicate(c); });
}

}  // namespace syntax

}  // namespace zarn_derive
