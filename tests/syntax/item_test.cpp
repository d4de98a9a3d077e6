// The derive's input: struct, enum and union definitions, their typed view,
// and one error for each malformed definition.
#include <gtest/gtest.h>

#include <random>

#include "syntax/parser.hpp"
#include "tests/syntax/support.hpp"

namespace zarn_derive {
namespace {

using syntax::NodeKind;
using testing::dump;
using testing::flat_text;
using testing::flatten;
using testing::where;

// ADD_FAILURE instead of ASSERT, because gtest's fatal assertions need a function that returns
// void. The caller therefore runs on after a refused input, with an empty DeriveItem, and its own
// checks fail as well; a test that indexes into a list should assert the size first.
DeriveItem parse_ok(std::string_view text) {
  ParseResult<DeriveItem> r = parse_derive_item(TokenStream::from_str(text));
  if (!r.ok()) {
    ADD_FAILURE() << text << ": " << r.error().display() << " at "
                  << where(r.error().entries()[0].start);
    return DeriveItem{};
  }
  return std::move(r.value());
}

// Goes through to_tokens, flatten and flat_text, so the result does not depend on the spacing of
// the source: tokens are separated by one blank, and `::` and `'x` come apart as `: :` and `' x`.
// A null node gives "null", so a part that is unexpectedly absent shows up as a text mismatch and
// not as a crash.
std::string printed(const syntax::NodePtr& node) {
  return node ? flat_text(flatten(syntax::to_tokens(*node))) : "null";
}

// The positions checked here are line:column with the line counted from 1 and the column from 0.
// `pub(crate)` fills columns 0 to 9, so `struct` is at 1:11 and `S` at 1:18. Any edit to the input
// text shifts every position after it.
TEST(DeriveItemParse, EveryPartOfAFullDefinitionIsKept) {
  DeriveItem item = parse_ok(
      "pub(crate) struct S<'x, T: Copy = u8, const N: usize> where T: Send { a: &'x [T; N] }");
  EXPECT_EQ(printed(item.vis), "pub ( crate )");
  EXPECT_EQ(item.kind, DeriveItem::Kind::Struct);
  EXPECT_EQ(item.kind_keyword.text(), "struct");
  EXPECT_EQ(where(item.kind_keyword.span()), "1:11");
  EXPECT_EQ(item.name.text(), "S");
  EXPECT_FALSE(item.name.is_raw());
  EXPECT_EQ(where(item.name.span()), "1:18");

  ASSERT_TRUE(item.generics.node);
  // The node for the generics begins with its `<`, directly after the name at column 18, and not
  // with the first parameter.
  EXPECT_EQ(where(*syntax::first_span(*item.generics.node)), "1:19");
  const auto& params = item.generics.params;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].kind, GenericParamDecl::Kind::Lifetime);
  EXPECT_EQ(dump(params[0].lifetime), "Lifetime(' x)");
  EXPECT_EQ(params[1].kind, GenericParamDecl::Kind::Type);
  EXPECT_EQ(params[1].name.text(), "T");
  ASSERT_TRUE(params[1].colon);
  EXPECT_EQ(where(params[1].colon->spans[0]), "1:25");
  ASSERT_EQ(params[1].bounds.size(), 1u);
  EXPECT_EQ(dump(params[1].bounds[0]), "TraitBound(Path(PathSegment(Copy)))");
  // One bound needs no separator, so `plus` stays empty although the colon is there.
  EXPECT_TRUE(params[1].plus.empty());
  ASSERT_TRUE(params[1].eq);
  EXPECT_EQ(dump(params[1].default_type), "TypePath(PathSegment(u8))");
  EXPECT_EQ(params[2].kind, GenericParamDecl::Kind::Const);
  EXPECT_EQ(params[2].name.text(), "N");
  EXPECT_EQ(dump(params[2].const_type), "TypePath(PathSegment(usize))");
  // A const parameter without `= ...` has a null default_value; the default of `T` just before it
  // must not leak into this one.
  EXPECT_FALSE(params[2].default_value);
  EXPECT_EQ(printed(item.generics.node), "< ' x , T : Copy = u8 , const N : usize >");

  EXPECT_EQ(printed(item.where_clause), "where T : Send");
  EXPECT_EQ(item.fields.shape, FieldSet::Shape::Named);
  ASSERT_EQ(item.fields.fields.size(), 1u);
  const FieldDecl& a = item.fields.fields[0];
  ASSERT_TRUE(a.name);
  EXPECT_EQ(a.name->text(), "a");
  EXPECT_FALSE(a.vis);
  // The first 28 characters end just after `Type`, the start of the name of the node for `[T; N]`.
  // This pins the reference and its lifetime without fixing how the array is dumped; the printed
  // text on the next line covers the rest.
  EXPECT_EQ(dump(a.type).substr(0, 28), "TypeRef(& Lifetime(' x) Type");
  EXPECT_EQ(printed(a.type), "& ' x [ T ; N ]");
  EXPECT_FALSE(item.fields.trailing_comma);
  EXPECT_FALSE(item.semi);
  ASSERT_TRUE(item.fields.group);
  EXPECT_EQ(item.fields.group->delimiter, Delimiter::Brace);
  // The field group keeps the span of its opening brace, which is column 68 of the input.
  EXPECT_EQ(where(item.fields.group->open), "1:68");
}

// The comma after `u16` sets a flag and does not start a third, empty field. Without a `<` after
// the name, generics.node stays null, which is how a reader tells `struct P` from a struct with a
// written parameter list.
TEST(DeriveItemParse, TupleStructKeepsTrailingCommaAndSemicolon) {
  DeriveItem item = parse_ok("struct P(u8, u16,);");
  EXPECT_EQ(item.fields.shape, FieldSet::Shape::Unnamed);
  ASSERT_EQ(item.fields.fields.size(), 2u);
  EXPECT_FALSE(item.fields.fields[0].name);
  EXPECT_EQ(printed(item.fields.fields[1].type), "u16");
  EXPECT_TRUE(item.fields.trailing_comma);
  EXPECT_TRUE(item.semi);
  EXPECT_FALSE(item.generics.node);
}

// A tuple struct has its where clause between the closing parenthesis and the semicolon, unlike a
// struct with named fields, where it comes before the brace. Both end up in the same where_clause
// member.
TEST(DeriveItemParse, WhereClauseAfterTupleFields) {
  DeriveItem item = parse_ok("struct W<T>(T) where T: Copy;");
  EXPECT_EQ(printed(item.where_clause), "where T : Copy");
  EXPECT_EQ(item.fields.fields.size(), 1u);
  EXPECT_TRUE(item.semi);
}

// With no field group the shape is Unit. A where clause can still stand before the semicolon, and
// its trailing comma belongs to the clause's own node, so it is printed back as part of it.
TEST(DeriveItemParse, UnitStructs) {
  DeriveItem unit = parse_ok("struct U;");
  EXPECT_EQ(unit.fields.shape, FieldSet::Shape::Unit);
  EXPECT_TRUE(unit.semi);
  DeriveItem with_where = parse_ok("struct U<T> where T: Copy, ;");
  EXPECT_EQ(with_where.fields.shape, FieldSet::Shape::Unit);
  EXPECT_EQ(printed(with_where.where_clause), "where T : Copy ,");
}

// The three variants cover the three field shapes in one enum. The comma after `C { x: u8 }` is
// recorded on the item, because it separates variants and belongs to none of them.
TEST(DeriveItemParse, EnumVariantsOfEveryShape) {
  DeriveItem item = parse_ok("enum E { A = 1, B(u8), C { x: u8 }, }");
  EXPECT_EQ(item.kind, DeriveItem::Kind::Enum);
  ASSERT_EQ(item.variants.size(), 3u);
  EXPECT_EQ(item.variants[0].name.text(), "A");
  EXPECT_EQ(item.variants[0].fields.shape, FieldSet::Shape::Unit);
  // The discriminant holds the expression alone; the `=` is not part of what it prints.
  EXPECT_EQ(printed(item.variants[0].discriminant), "1");
  EXPECT_EQ(item.variants[1].fields.shape, FieldSet::Shape::Unnamed);
  EXPECT_EQ(item.variants[1].fields.fields.size(), 1u);
  EXPECT_FALSE(item.variants[1].discriminant);
  EXPECT_EQ(item.variants[2].fields.shape, FieldSet::Shape::Named);
  EXPECT_EQ(item.variants[2].fields.fields[0].name->text(), "x");
  EXPECT_TRUE(item.variants_trailing_comma);
  ASSERT_TRUE(item.variants_group);
  EXPECT_EQ(where(item.variants_group->open), "1:7");
  // An empty body is a valid enum with no variants, not an error.
  EXPECT_EQ(parse_ok("enum E {}").variants.size(), 0u);
  // The grammar accepts a visibility on a variant, and the variant's node prints it together with
  // its attributes, so nothing written before the name is lost.
  DeriveItem no_comma = parse_ok("enum E { #[a] pub A, B }");
  EXPECT_FALSE(no_comma.variants_trailing_comma);
  ASSERT_EQ(no_comma.variants[0].attrs.size(), 1u);
  EXPECT_EQ(printed(no_comma.variants[0].node), "# [ a ] pub A");
}

// A union shares the field list of a named struct and ends at its closing brace, with no
// semicolon.
TEST(DeriveItemParse, UnionHasNamedFields) {
  DeriveItem item = parse_ok("union U<'a> { a: &'a u8, b: u32 }");
  EXPECT_EQ(item.kind, DeriveItem::Kind::Union);
  EXPECT_EQ(item.fields.shape, FieldSet::Shape::Named);
  EXPECT_EQ(item.fields.fields.size(), 2u);
  EXPECT_FALSE(item.semi);
}

// The parser checks the form of the list and not its meaning: a lifetime may follow a type, and
// `'c` is used without being declared. The parameters are stored in one list in source order, so
// code that needs lifetimes first has to sort them itself.
TEST(DeriveItemParse, ParametersKeepTheirWrittenOrder) {
  DeriveItem item = parse_ok("struct S<T, 'a, const N: u8 = 3, U: = Vec<T>, 'b: 'a + 'c,>(T);");
  const auto& p = item.generics.params;
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].kind, GenericParamDecl::Kind::Type);
  EXPECT_EQ(p[1].kind, GenericParamDecl::Kind::Lifetime);
  EXPECT_EQ(p[2].kind, GenericParamDecl::Kind::Const);
  EXPECT_EQ(printed(p[2].default_value), "3");
  EXPECT_EQ(p[3].kind, GenericParamDecl::Kind::Type);
  // `U: = Vec<T>` has a colon with nothing after it. The colon is kept apart from the bounds so
  // that this can be told from `T`, which has neither, and can be printed back as written.
  EXPECT_TRUE(p[3].colon);
  EXPECT_TRUE(p[3].bounds.empty());
  EXPECT_EQ(printed(p[3].default_type), "Vec < T >");
  EXPECT_EQ(p[4].kind, GenericParamDecl::Kind::Lifetime);
  EXPECT_EQ(printed(p[4].node), "' b : ' a + ' c");
  EXPECT_FALSE(p[0].colon);
  EXPECT_FALSE(p[0].eq);
}

// The bounds and their separators are two lists: plus[i] stands between bounds[i] and bounds[i +
// 1], so four bounds come with three pluses. plus[2] is the one before `for<'b>`, at column 42.
TEST(DeriveItemParse, TypeParameterBoundsAndPluses) {
  DeriveItem item = parse_ok("struct S<#[a] T: Clone + ?Sized + 'static + for<'b> Fn(&'b u8)>(T);");
  ASSERT_EQ(item.generics.params.size(), 1u);
  const GenericParamDecl& t = item.generics.params[0];
  ASSERT_EQ(t.attrs.size(), 1u);
  ASSERT_EQ(t.bounds.size(), 4u);
  ASSERT_EQ(t.plus.size(), 3u);
  // `?Sized` counts as a trait bound, while `'static` is stored as a bare Lifetime node in the
  // same list, so readers of `bounds` must look at the kind.
  EXPECT_EQ(t.bounds[1]->kind, NodeKind::TraitBound);
  EXPECT_EQ(t.bounds[2]->kind, NodeKind::Lifetime);
  EXPECT_EQ(printed(t.bounds[3]), "for < ' b > Fn ( & ' b u8 )");
  EXPECT_EQ(where(t.plus[2].spans[0]), "1:42");
}

// The four defaults are a negated literal, a bool, a block and a path. The block and the path are
// checked by node kind, since the printed text would not show how they were read.
TEST(DeriveItemParse, ConstParameterDefaults) {
  DeriveItem item = parse_ok("struct S<const A: i8 = -1, const B: bool = true, const C: usize = { 2 }, const D: usize = X>;");
  const auto& p = item.generics.params;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(printed(p[0].default_value), "- 1");
  EXPECT_EQ(printed(p[1].default_value), "true");
  EXPECT_EQ(p[2].default_value->kind, NodeKind::Block);
  EXPECT_EQ(p[3].default_value->kind, NodeKind::ExprPath);
}

// One attribute for each way to write it: a path followed by a group is a List whichever of the
// three delimiters is used, `=` makes it a NameValue, and a path alone is Bare. A leading `::` is
// a separate flag and not an empty first path segment.
TEST(DeriveItemParse, AttributesOfEveryForm) {
  DeriveItem item = parse_ok(
      "#[zarn(prove_covariance_manually)] #[doc = \"x\"] #[::a::b] #[c{d}] #[r#try[e]] struct S;");
  ASSERT_EQ(item.attrs.size(), 5u);
  const ItemAttribute& list = item.attrs[0];
  EXPECT_EQ(list.form, ItemAttribute::Form::List);
  ASSERT_EQ(list.path.size(), 1u);
  EXPECT_EQ(list.path[0].text(), "zarn");
  ASSERT_TRUE(list.list);
  EXPECT_EQ(list.list->delimiter(), Delimiter::Parenthesis);
  EXPECT_EQ(where(list.list->span_open()), "1:6");
  EXPECT_EQ(flat_text(flatten(list.list->stream())), "prove_covariance_manually");
  EXPECT_EQ(printed(list.node), "# [ zarn ( prove_covariance_manually ) ]");

  EXPECT_EQ(item.attrs[1].form, ItemAttribute::Form::NameValue);
  EXPECT_EQ(printed(item.attrs[1].value), "\"x\"");
  EXPECT_EQ(item.attrs[2].form, ItemAttribute::Form::Bare);
  EXPECT_TRUE(item.attrs[2].leading_colon);
  ASSERT_EQ(item.attrs[2].path.size(), 2u);
  EXPECT_EQ(item.attrs[2].path[1].text(), "b");
  EXPECT_EQ(item.attrs[3].form, ItemAttribute::Form::List);
  EXPECT_EQ(item.attrs[3].list->delimiter(), Delimiter::Brace);
  EXPECT_FALSE(item.attrs[3].leading_colon);
  EXPECT_TRUE(item.attrs[4].path[0].is_raw());
  EXPECT_EQ(item.attrs[4].list->delimiter(), Delimiter::Bracket);
}

// After `pub`, a parenthesis can be a restriction or the start of the field's type. `(crate)`,
// `(self)`, `(super)` and `(in a::b)` go to the visibility, whereas `(u8, u16)` is left for the
// type, so the first field is a plain `pub` tuple.
TEST(DeriveItemParse, FieldsWithVisibilityAndAttributes) {
  DeriveItem item = parse_ok(
      "struct S(pub (u8, u16), pub(crate) u8, pub(in a::b) u8, pub(self) u8, #[x] pub(super) (u8));");
  const auto& f = item.fields.fields;
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(printed(f[0].vis), "pub");
  EXPECT_EQ(printed(f[0].type), "( u8 , u16 )");
  EXPECT_EQ(printed(f[1].vis), "pub ( crate )");
  EXPECT_EQ(printed(f[2].vis), "pub ( in a : : b )");
  EXPECT_EQ(printed(f[3].vis), "pub ( self )");
  EXPECT_EQ(printed(f[4].vis), "pub ( super )");
  EXPECT_EQ(f[4].attrs.size(), 1u);
  // The first group after `pub` is the restriction and the second is the type. `(u8)` has no
  // comma, so it is a parenthesised type and not a tuple of one element.
  EXPECT_EQ(dump(f[4].type), "TypeParen(TypePath(PathSegment(u8)))");
  DeriveItem named = parse_ok("pub struct S { pub r#type: u8, pub(crate) b: (), }");
  EXPECT_TRUE(named.fields.fields[0].name->is_raw());
  EXPECT_TRUE(named.fields.trailing_comma);
}

// text() leaves out the `r#` prefix and is_raw() keeps the fact, so code that compares names must
// look at both to tell `r#match` from `match`.
TEST(DeriveItemParse, RawName) {
  DeriveItem item = parse_ok("struct r#match;");
  EXPECT_TRUE(item.name.is_raw());
  EXPECT_EQ(item.name.text(), "match");
}

TEST(DeriveItemParse, InvisibleGroupsAreLookedThrough) {
  // «pub» struct «S» { «a»: «Vec<u8>» }
  auto lex = [](std::string_view t) { return TokenStream::from_str(t).trees(); };
  // The stream is put together by hand because source text has no spelling for a None-delimited
  // group.
  std::vector<TokenTree> trees;
  trees.push_back(Group(Delimiter::None, TokenStream::from_str("pub")));
  trees.push_back(lex("struct")[0]);
  trees.push_back(Group(Delimiter::None, TokenStream::from_str("S")));
  std::vector<TokenTree> body;
  body.push_back(Group(Delimiter::None, TokenStream::from_str("a")));
  body.push_back(lex(":")[0]);
  body.push_back(Group(Delimiter::None, TokenStream::from_str("Vec<u8>")));
  trees.push_back(Group(Delimiter::Brace, TokenStream::from_trees(body)));
  ParseResult<DeriveItem> r = parse_derive_item(TokenStream::from_trees(trees));
  ASSERT_TRUE(r.ok()) << r.error().display();
  const DeriveItem& item = r.value();
  EXPECT_TRUE(item.vis);
  EXPECT_EQ(item.name.text(), "S");
  ASSERT_EQ(item.fields.fields.size(), 1u);
  EXPECT_EQ(item.fields.fields[0].name->text(), "a");
  // Around the visibility and the names the groups leave no trace in the checked members, but
  // around a type the group becomes a TypeGroup node that wraps the inner type. Code that inspects
  // a field's type has to step through it.
  EXPECT_EQ(item.fields.fields[0].type->kind, NodeKind::TypeGroup);
}

struct Malformed {
  const char* text;
  const char* message;
  // The start of the error as `where` prints it: line:column, or `call site` when the input ran
  // out at the top level and no token is left to point at.
  const char* at;
};

// Input that ends inside a delimited group is reported at the closing delimiter: in `struct S { a:
// }` the type is missing at the `}`, 1:14. Angle brackets are ordinary tokens and not a group, so
// in `struct S<T: Copy = >;` the `>` at 1:19 is simply an unexpected token, and its message has no
// `unexpected end of input`.
const Malformed kMalformed[] = {
    {"", "unexpected end of input, expected one of: `struct`, `enum`, `union`", "call site"},
    {"#[a] pub", "unexpected end of input, expected one of: `struct`, `enum`, `union`", "call site"},
    {"fn f() {}", "expected one of: `struct`, `enum`, `union`", "1:0"},
    {"#[a] pub trait T {}", "expected one of: `struct`, `enum`, `union`", "1:9"},
    {"{ } struct S;", "expected one of: `struct`, `enum`, `union`", "1:0"},
    {"#![a] struct S;", "expected one of: `struct`, `enum`, `union`", "1:0"},
    {"struct A; struct B;", "unexpected token", "1:10"},
    {"struct S {} ;", "unexpected token", "1:12"},
    {"#[a b] struct S;", "unexpected token, expected `]`", "1:4"},
    // The first leftover group wins over tokens after the definition...
    {"#[a b] struct S {} x", "unexpected token, expected `]`", "1:4"},
    {"struct S { a: (u8 u16), b: [u8 x] }", "unexpected token, expected `)`", "1:18"},
    // ...and a grammar error anywhere wins over both.
    {"#[a b] struct S { x: u8 y: u8 }", "expected `,`", "1:24"},
    {"#[] struct S;", "unexpected end of input, expected identifier", "1:2"},
    {"# struct S;", "expected square brackets", "1:2"},
    {"struct fn;", "expected identifier", "1:7"},
    {"struct;", "expected identifier", "1:6"},
    {"struct S", "unexpected end of input, expected one of: `where`, `{`, `(`, `;`", "call site"},
    {"struct S = 1;", "expected one of: `where`, `{`, `(`, `;`", "1:9"},
    {"struct S<T> where T: 'a (u8);", "expected one of: `{`, `;`", "1:24"},
    {"struct S<T>(T) where T: Copy", "unexpected end of input, expected `;`", "call site"},
    {"struct S(u8) {}", "expected `;`", "1:13"},
    {"struct S { a: u8 b: u16 }", "expected `,`", "1:17"},
    {"struct S { a u8 }", "expected `:`", "1:13"},
    {"struct S { a: }", "unexpected end of input, expected type", "1:14"},
    {"struct S(u8 u16);", "expected `,`", "1:12"},
    {"struct S<T U>;", "expected `,` or `>`", "1:11"},
    {"struct S<'a: 'b 'c>;", "expected `,` or `>`", "1:16"},
    {"struct S<T: Copy = >;", "expected type", "1:19"},
    {"struct S<const N>;", "expected `:`", "1:16"},
    {"struct S<1>;", "expected generic parameter", "1:9"},
    {"struct S { a: *u8 }", "expected `const` or `mut`", "1:15"},
    {"enum E;", "expected curly braces", "1:6"},
    {"enum E { A B }", "expected `,`", "1:11"},
    {"enum E { A(u8) = }", "unexpected end of input, expected expression", "1:17"},
    {"enum E { 1 }", "expected identifier", "1:9"},
    {"union U;", "expected curly braces", "1:7"},
    {"union U(u8);", "expected curly braces", "1:7"},
    {"pub(crate) pub struct S;", "expected one of: `struct`, `enum`, `union`", "1:11"},
    {"struct S { pub(foo) a: u8 }", "expected identifier", "1:14"},
};

// gtest finds this overload through the namespace of Malformed and prints the source text of a
// failing row; without it the parameter would appear as raw bytes.
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.text; }

class MalformedDefinitions : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDefinitions, OneErrorAtTheStatedToken) {
  const Malformed& tc = GetParam();
  ParseResult<DeriveItem> r = parse_derive_item(TokenStream::from_str(tc.text));
  // Has to be fatal, since the lines below read r.error().
  ASSERT_FALSE(r.ok()) << tc.text;
  ASSERT_EQ(r.error().entries().size(), 1u);
  EXPECT_EQ(r.error().display(), tc.message) << tc.text;
  EXPECT_EQ(where(r.error().entries()[0].start), tc.at) << tc.text;
  // The error covers a single token: its start and end spans are the same.
  EXPECT_EQ(r.error().entries()[0].start, r.error().entries()[0].end);
}

// Each row becomes a test of its own, named by its index in the table, so a row inserted in the
// middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(All, MalformedDefinitions, ::testing::ValuesIn(kMalformed));

// A struct, enum or union nested in a file is read by the same grammar as the
// derive input: the same error at the same token.
TEST(DeriveItemParse, NestedDefinitionsGiveTheSameErrors) {
  // No messages are listed, because the derive parser's answer serves as the expected value for
  // the file parser. A text belongs here only if both parsers refuse it; one that a file accepts
  // would stop the loop at the assertion.
  const char* texts[] = {
      "#[a b] struct S;",
      "struct S { a: (u8 u16), b: [u8 x] }",
      "struct fn;",
      "struct S = 1;",
      "struct S<T> where T: 'a (u8);",
      "struct S<T>(T) where T: Copy",
      "struct S(u8) {}",
      "struct S { a: u8 b: u16 }",
      "struct S { self: u8 }",
      "struct S<T U>;",
      "enum E;",
      "enum E { A B }",
      "enum E { A { x: u8 } (u8) }",
      "enum E { Self }",
      "union U(u8);",
      "union U { a: u8 b: u8 }",
      "pub(crate) union r#U<'a> where 'a: { #[x] pub a b }",
  };
  for (const char* text : texts) {
    ParseResult<DeriveItem> derive = parse_derive_item(TokenStream::from_str(text));
    ParseResult<syntax::NodePtr> file = syntax::parse_file(TokenStream::from_str(text));
    ASSERT_FALSE(derive.ok()) << text;
    ASSERT_FALSE(file.ok()) << text;
    EXPECT_EQ(file.error().display(), derive.error().display()) << text;
    EXPECT_EQ(where(file.error().entries()[0].start), where(derive.error().entries()[0].start)) << text;
  }
}

// The view reads the tree that the file parser builds for a nested
// definition as it reads the derive input's.
TEST(DeriveItemParse, ViewOfANestedDefinition) {
  ParseResult<syntax::NodePtr> file =
      syntax::parse_file(TokenStream::from_str("mod m { #[a] pub enum E<const N: u8 = 2> { #[b] V(u8) = 1, } }"));
  ASSERT_TRUE(file.ok()) << file.error().display();
  // Walks down from the file to the module and its body, whose first child must be the enum
  // itself.
  const syntax::Node* body = file.value()->find(NodeKind::ItemMod)->find(NodeKind::ModBody);
  ASSERT_TRUE(body);
  ASSERT_FALSE(body->children.empty());
  ASSERT_TRUE(body->children[0].is_node(NodeKind::ItemEnum));
  // The view gets only the enum's node, with no tokens and no parser, so the attribute and the
  // `pub` checked below must be children of that node.
  DeriveItem item = derive_item_view(body->children[0].node());
  EXPECT_EQ(item.kind, DeriveItem::Kind::Enum);
  EXPECT_EQ(item.name.text(), "E");
  EXPECT_EQ(item.attrs.size(), 1u);
  EXPECT_EQ(printed(item.vis), "pub");
  ASSERT_EQ(item.generics.params.size(), 1u);
  EXPECT_EQ(item.generics.params[0].name.text(), "N");
  EXPECT_EQ(printed(item.generics.params[0].const_type), "u8");
  EXPECT_EQ(printed(item.generics.params[0].default_value), "2");
  ASSERT_EQ(item.variants.size(), 1u);
  EXPECT_EQ(item.variants[0].name.text(), "V");
  EXPECT_EQ(item.variants[0].attrs.size(), 1u);
  EXPECT_EQ(printed(item.variants[0].discriminant), "1");
  EXPECT_TRUE(item.variants_trailing_comma);
}

// A tree without a part that the grammar always gives is refused loudly, not
// read as something else.
TEST(DeriveItemParse, ViewPanicsOnAMissingPart) {
  // The trees are built by hand. This one has the keyword and the `;` but no name between them.
  Span s = Span::call_site();
  syntax::NodePtr nameless = syntax::make_node(NodeKind::ItemStruct, {syntax::Child(Ident("struct", s)),
                                                                      syntax::Child(syntax::OpLeaf{";", {s}})});
  try {
    (void)derive_item_view(nameless);
    // FAIL records a failure and returns from the test; it does not throw, so the handler below
    // cannot swallow it.
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message().value_or(""), "ItemStruct without a keyword and a name");
  }
  // Here the gap is two levels down: a `const N` parameter without a type, inside the generics of
  // a struct that does have a name. Only the exception's type is checked this time, not its
  // message.
  syntax::NodePtr untyped = syntax::make_node(
      NodeKind::ConstParam, {syntax::Child(Ident("const", s)), syntax::Child(Ident("N", s))});
  syntax::NodePtr generics = syntax::make_node(NodeKind::Generics, {syntax::Child(untyped)});
  syntax::NodePtr def = syntax::make_node(
      NodeKind::ItemStruct, {syntax::Child(Ident("struct", s)), syntax::Child(Ident("S", s)), syntax::Child(generics)});
  EXPECT_THROW((void)derive_item_view(def), Panic);
}

// Compares the text put back together from the typed view with the flattened input. A token that
// the view drops, repeats or moves makes the two differ, while blanks do not count. A new member
// of the view needs an input here that fills it.
TEST(DeriveItemParse, TypedViewCoversEveryToken) {
  const char* inputs[] = {
      "pub(crate) struct S<'x, T: Copy = u8, const N: usize> where T: Send { a: &'x [T; N] }",
      "struct P(u8, u16,);",
      "struct W<T>(T) where T: Copy;",
      "enum E { A = 1, B(u8), C { x: u8 }, }",
      "#[a] #[b(c)] union U<'a> where 'a: 'a { #[d] pub a: &'a u8 }",
      "struct U;",
  };
  for (const char* text : inputs) {
    DeriveItem item = parse_ok(text);
    EXPECT_EQ(testing::reassemble(item), flat_text(flatten(TokenStream::from_str(text))));
  }
}

// Inputs with one character deleted or doubled: whatever they are, the parser
// answers with a value or one error, and a value covers exactly the input.
TEST(DeriveItemParse, MutatedInputsGiveAValueOrOneError) {
  // Each of the four seeds is mutated 400 times, which makes 1600 tries.
  const std::string seeds[] = {
      "#[zarn(prove_covariance_manually)] pub(crate) struct S<'x, T: Copy + 'x = u8, const N: usize = 3> "
      "where T: Send, for<'b> &'b T: Fn(&'b u8) -> u8 { pub a: &'x [T; N], b: (dyn Tr + 'x, fn(u8)), }",
      "enum E<T> where T: Iterator<Item = u8> { A = 1, #[a] B(<T as Tr>::X, m!(x)), C { x: *const T }, }",
      "union U { a: Vec<Vec<u8>>, b: impl Fn() -> ! }",
      "struct W<'a, T: ?Sized>(pub &'a T, [u8; { 2 + 2 }]) where T: 'a;",
  };
  // The fixed seed makes a failure repeatable with the same standard library. Another library may
  // pick other positions, because the algorithm of uniform_int_distribution is not fixed by the
  // standard.
  std::mt19937 rng(12345);
  int parsed = 0, refused = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 400; ++round) {
      std::string text = seed;
      // The distribution includes both ends, hence size() - 1. An empty seed would wrap around
      // here.
      size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
      // Odd rounds delete the character and even rounds double it: round 0 at a `,` gives `,,`,
      // and round 1 at a `,` joins its neighbours.
      if (round % 2) {
        text.erase(at, 1);
      } else {
        text.insert(at, 1, text[at]);
      }
      TokenStream input;
      try {
        input = TokenStream::from_str(text);
      } catch (const LexError&) {
        // A text that does not lex, for example after a brace is deleted, never becomes a token
        // stream, so there is nothing to parse and it counts as neither parsed nor refused.
        continue;
      }
      ParseResult<DeriveItem> r = parse_derive_item(input);
      if (r.ok()) {
        ++parsed;
        EXPECT_EQ(testing::reassemble(r.value()), flat_text(flatten(input))) << text;
      } else {
        ++refused;
        EXPECT_EQ(r.error().entries().size(), 1u) << text;
      }
    }
  }
  // Both outcomes must occur at least once; otherwise the loop could pass without having checked
  // one of its branches, for instance if every mutation failed to lex.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
}

// The depth is far beyond what a recursive parser could follow without running out of stack, so a
// limit has to stop it and give an ordinary error. The lexer runs first and must get through the
// same 100000 levels.
TEST(DeriveItemParse, DeepNestingInAFieldIsAnError) {
  std::string text = "struct S { a: ";
  for (int i = 0; i < 100000; ++i) text += "(";
  text += "u8";
  for (int i = 0; i < 100000; ++i) text += ")";
  text += " }";
  ParseResult<DeriveItem> r = parse_derive_item(TokenStream::from_str(text));
  ASSERT_FALSE(r.ok());
  // Looks for the phrase only, so the wording around it can change.
  EXPECT_NE(r.error().display().find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace zarn_derive
