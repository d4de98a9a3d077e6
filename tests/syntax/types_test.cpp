// Types, paths and bounds: the tree of every form, print-and-reparse round
// trips, invisible groups, lifetimes, errors and deep nesting.
#include <gtest/gtest.h>

#include "syntax/parser.hpp"
#include "tests/syntax/support.hpp"

namespace zarn_derive::syntax {
namespace {

using testing::dump;
using testing::flat_text;
using testing::flatten;
using testing::type_of;
using testing::where;

// `text` is the source to parse and `tree` the dump expected for it. A null `tree` skips that
// comparison, leaving the printing and reparsing checks.
struct TypeCase {
  const char* text;
  const char* tree;
};

// googletest finds this by argument lookup and names a failing case by its source text instead of
// its raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.text; }

// These work by joining adjacent string literals: `P("u8")` becomes `TypePath(PathSegment(u8))`.
// The argument therefore has to be a literal too. Paths with several segments or with arguments
// are written out in the table.
#define P(x) "TypePath(PathSegment(" x "))"
// A trait in a bound is a `Path` inside a `TraitBound`, not a `TypePath`, hence a second macro.
#define TB(x) "TraitBound(Path(PathSegment(" x ")))"

// Several rows pin down a choice between close forms. `(T)` is a `TypeParen`, while the comma in
// `(T,)` makes it a tuple. `&&T` gives two nested references. `dyn` with nothing after it is an
// ordinary path, and `A + Send` is a trait object without the keyword. Among generic arguments,
// `N` alone reads as a type, since its form does not tell it from a constant, whereas `3`, `-1`
// and `true` become `ConstArg`. Macro input stays one raw leaf.
const TypeCase kTypes[] = {
    // Paths.
    {"u8", P("u8")},
    {"r#type", P("r#type")},
    {"::std::vec::Vec<T>",
     "TypePath(:: PathSegment(std) :: PathSegment(vec) :: PathSegment(Vec AngleArgs(< " P("T") " >)))"},
    {"a::B<'x, T,>",
     "TypePath(PathSegment(a) :: PathSegment(B AngleArgs(< Lifetime(' x) , " P("T") " , >)))"},
    {"T<>", "TypePath(PathSegment(T AngleArgs(< >)))"},
    {"Vec::<u8>", "TypePath(PathSegment(Vec :: AngleArgs(< " P("u8") " >)))"},
    {"T::Assoc", "TypePath(PathSegment(T) :: PathSegment(Assoc))"},
    {"Self", P("Self")},
    {"self::T", "TypePath(PathSegment(self) :: PathSegment(T))"},
    {"crate::T", "TypePath(PathSegment(crate) :: PathSegment(T))"},
    {"super::super::T", "TypePath(PathSegment(super) :: PathSegment(super) :: PathSegment(T))"},
    {"Vec<Vec<u8>>", "TypePath(PathSegment(Vec AngleArgs(< TypePath(PathSegment(Vec AngleArgs(< " P("u8") " >))) >)))"},
    // Qualified paths.
    {"<T as Trait>::Assoc",
     "TypePath(QSelf(< " P("T") " as Path(PathSegment(Trait)) >) :: PathSegment(Assoc))"},
    {"<T>::X", "TypePath(QSelf(< " P("T") " >) :: PathSegment(X))"},
    {"<T as Tr<'x>>::Out<'y>",
     "TypePath(QSelf(< " P("T") " as Path(PathSegment(Tr AngleArgs(< Lifetime(' x) >))) >) :: "
     "PathSegment(Out AngleArgs(< Lifetime(' y) >)))"},
    {"<<T as A>::B as C>::D",
     "TypePath(QSelf(< TypePath(QSelf(< " P("T") " as Path(PathSegment(A)) >) :: PathSegment(B)) as "
     "Path(PathSegment(C)) >) :: PathSegment(D))"},
    // Generic arguments: bindings, constraints, const arguments.
    {"Iterator<Item = u8>",
     "TypePath(PathSegment(Iterator AngleArgs(< AssocBinding(Item = " P("u8") ") >)))"},
    {"Tr<Item<'a> = &'a u8>",
     "TypePath(PathSegment(Tr AngleArgs(< AssocBinding(Item AngleArgs(< Lifetime(' a) >) = "
     "TypeRef(& Lifetime(' a) " P("u8") ")) >)))"},
    {"Tr<Item: Copy + 'a>",
     "TypePath(PathSegment(Tr AngleArgs(< AssocConstraint(Item : Bounds(" TB("Copy") " + Lifetime(' a))) >)))"},
    {"Tr<N = 3>", "TypePath(PathSegment(Tr AngleArgs(< AssocBinding(N = ConstArg(ExprLit(3))) >)))"},
    {"A<3, -1, true, N>",
     "TypePath(PathSegment(A AngleArgs(< ConstArg(ExprLit(3)) , ConstArg(ExprLit(- 1)) , "
     "ConstArg(ExprLit(true)) , " P("N") " >)))"},
    {"A<{ N + 1 }>", nullptr},
    {"A<-1>", "TypePath(PathSegment(A AngleArgs(< ConstArg(ExprLit(- 1)) >)))"},
    {"Fn(A, B) -> R",
     "TypePath(PathSegment(Fn ParenArgs(ParenInputs(" P("A") " , " P("B") ") -> " P("R") ")))"},
    {"FnOnce()", "TypePath(PathSegment(FnOnce ParenArgs(ParenInputs())))"},
    // Pointers and references.
    {"*const T", "TypePtr(* const " P("T") ")"},
    {"*mut *const u8", "TypePtr(* mut TypePtr(* const " P("u8") "))"},
    {"&'x mut T", "TypeRef(& Lifetime(' x) mut " P("T") ")"},
    {"&&T", "TypeRef(& TypeRef(& " P("T") "))"},
    {"&'_ u8", "TypeRef(& Lifetime(' _) " P("u8") ")"},
    {"&'static str", "TypeRef(& Lifetime(' static) " P("str") ")"},
    // Slices, arrays, tuples, parentheses.
    {"[T]", "TypeSlice(" P("T") ")"},
    {"[T; 4]", "TypeArray(" P("T") " ; ExprLit(4))"},
    {"[u8; N]", "TypeArray(" P("u8") " ; ExprPath(PathSegment(N)))"},
    {"()", "TypeTuple()"},
    {"(T)", "TypeParen(" P("T") ")"},
    {"(T,)", "TypeTuple(" P("T") " ,)"},
    {"(A, B)", "TypeTuple(" P("A") " , " P("B") ")"},
    {"!", "TypeNever(!)"},
    {"_", "TypeInfer(_)"},
    // Trait objects and impl trait.
    {"dyn A + B + 'x",
     "TypeTraitObject(dyn Bounds(" TB("A") " + " TB("B") " + Lifetime(' x)))"},
    {"dyn ::a::Tr", "TypeTraitObject(dyn Bounds(TraitBound(Path(:: PathSegment(a) :: PathSegment(Tr)))))"},
    {"dyn", "TypePath(PathSegment(dyn))"},
    {"A + Send", "TypeTraitObject(Bounds(" TB("A") " + " TB("Send") "))"},
    {"dyn Fn() -> u8 + Send",
     "TypeTraitObject(dyn Bounds(TraitBound(Path(PathSegment(Fn ParenArgs(ParenInputs() -> " P("u8")
     ")))) + " TB("Send") "))"},
    {"Box<dyn Fn(&u8) -> &u8 + 'x>",
     "TypePath(PathSegment(Box AngleArgs(< TypeTraitObject(dyn Bounds(TraitBound(Path(PathSegment(Fn "
     "ParenArgs(ParenInputs(TypeRef(& " P("u8") ")) -> TypeRef(& " P("u8") "))))) + Lifetime(' x))) >)))"},
    {"dyn for<'a> Fn(&'a u8)",
     "TypeTraitObject(dyn Bounds(TraitBound(ForBinder(for Generics(< LifetimeParam(Lifetime(' a)) >)) "
     "Path(PathSegment(Fn ParenArgs(ParenInputs(TypeRef(& Lifetime(' a) " P("u8") "))))))))"},
    {"for<'a> Tr<'a>",
     "TypeTraitObject(Bounds(TraitBound(ForBinder(for Generics(< LifetimeParam(Lifetime(' a)) >)) "
     "Path(PathSegment(Tr AngleArgs(< Lifetime(' a) >))))))"},
    {"dyn ?Sized + (Tr) + ~const D + const E + async Fn()",
     "TypeTraitObject(dyn Bounds(TraitBound(? Path(PathSegment(Sized))) + " TB("Tr") " + "
     "TraitBound(~ const Path(PathSegment(D))) + TraitBound(const Path(PathSegment(E))) + "
     "TraitBound(async Path(PathSegment(Fn ParenArgs(ParenInputs()))))))"},
    {"(Tr) + Send", "TypeTraitObject(Bounds(" TB("Tr") " + " TB("Send") "))"},
    {"impl Iterator<Item = u8> + use<'x, T>",
     "TypeImplTrait(impl Bounds(TraitBound(Path(PathSegment(Iterator AngleArgs(< AssocBinding(Item = "
     P("u8") ") >)))) + PreciseCapture(use < Lifetime(' x) , T >)))"},
    {"impl 'a + Tr", "TypeImplTrait(impl Bounds(Lifetime(' a) + " TB("Tr") "))"},
    {"impl [const] Tr + use<>",
     "TypeImplTrait(impl Bounds(TraitBound(raw{[const]} Path(PathSegment(Tr))) + PreciseCapture(use < >)))"},
    {"T::method(..)", "TypePath(PathSegment(T) :: PathSegment(method ParenArgs(ParenInputs(..))))"},
    // Kept as written.
    {"unsafe<'a> &'a u8", "TypeRaw(raw{unsafe} raw{<} raw{'} raw{a} raw{>} raw{&} raw{'} raw{a} raw{u8})"},
    // Macros.
    {"m!(a b)", "TypeMacro(MacroCall(Path(PathSegment(m)) ! raw{(a b)}))"},
    {"a::m![x]", "TypeMacro(MacroCall(Path(PathSegment(a) :: PathSegment(m)) ! raw{[x]}))"},
    {"m!{'a}", "TypeMacro(MacroCall(Path(PathSegment(m)) ! raw{{ 'a }}))"},
    // Function pointers.
    {"fn()", "TypeBareFn(fn FnPtrParams())"},
    {"for<'b> unsafe extern \"C\" fn(#[a] x: u8, _: &'b u8, ...) -> R",
     "TypeBareFn(ForBinder(for Generics(< LifetimeParam(Lifetime(' b)) >)) unsafe Abi(extern \"C\") fn "
     "FnPtrParams(FnPtrParam(Attribute(# AttrBody(Path(PathSegment(a)))) x : " P("u8") ") , "
     "FnPtrParam(_ : TypeRef(& Lifetime(' b) " P("u8") ")) , FnPtrParam(...)) -> " P("R") ")"},
    {"extern fn(u8,) -> !", "TypeBareFn(Abi(extern) fn FnPtrParams(FnPtrParam(" P("u8") ") ,) -> TypeNever(!))"},
    {"unsafe fn(a::B)", "TypeBareFn(unsafe fn FnPtrParams(FnPtrParam(TypePath(PathSegment(a) :: PathSegment(B)))))"},
};

#undef P
#undef TB

// The fixture has no state of its own; it only carries the parameter type.
class TypeForms : public ::testing::TestWithParam<TypeCase> {};

// Runs three checks on each row: the tree against the table, the printed tokens against the input,
// and the tree parsed from the printed tokens against the first one. Rows without an expected tree
// still go through the last two.
TEST_P(TypeForms, ParsesPrintsAndReparses) {
  const TypeCase& tc = GetParam();
  NodePtr ty = type_of(tc.text);
  ASSERT_TRUE(ty);
  if (tc.tree) {
    EXPECT_EQ(dump(ty), tc.tree);
  }

  // Printed: the same tokens with the same spans as the input.
  TokenStream printed = to_tokens(*ty);
  auto out = flatten(printed);
  // The text is lexed a second time, so the comparison does not rely on tokens that have been
  // through the parser.
  auto in = flatten(TokenStream::from_str(tc.text));
  EXPECT_EQ(flat_text(out), flat_text(in));
  // Has to be an assertion, since the loop indexes both lists with one counter.
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].span, in[i].span) << tc.text << " token " << i;
    // The texts joined by `flat_text` do not show spacing, so a lost Joint mark would pass the
    // comparison above. It is checked here because an apostrophe without it no longer parses as a
    // lifetime.
    if (out[i].text == "'") {
      EXPECT_TRUE(out[i].joint);
    }
  }

  // Reparsed from its own printed tokens: the same tree.
  ParseResult<NodePtr> again = syntax::parse_type(printed);
  // An assertion, because `value()` is read on the next line.
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(dump(again.value()), dump(ty));
}

// Makes a separate test of each table row, so one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(All, TypeForms, ::testing::ValuesIn(kTypes));

TEST(TypeSpacing, RecordedOperatorsPrintJointButLast) {
  // `->` and `::` come out Joint then Alone; `>>` closing two lists is two
  // separate `>` tokens, each Alone.
  auto out = flatten(to_tokens(*type_of("a::B<C<fn() -> u8>>")));
  std::string spacing;
  for (const auto& t : out) {
    // Keeps only the single-character entries `:`, `-`, `>` and `<`. The size check comes first so
    // that names and an empty text never reach the character lookup.
    if (t.text.size() == 1 && std::string(":-><").find(t.text[0]) != std::string::npos) {
      spacing += t.text + (t.joint ? "J" : "A") + " ";
    }
  }
  // In order: `::` as Joint and Alone, the two opening `<`, the arrow as Joint and Alone, and the
  // two closing `>`. If the closing pair were printed as one operator, the first would be marked
  // `J`.
  EXPECT_EQ(spacing, ":J :A <A <A -J >A >A >A ");
}

TEST(TypeLifetimes, RawLifetimeIsALifetime) {
  NodePtr ty = type_of("&'r#a u8");
  ASSERT_TRUE(ty);
  const Node* lt = ty->find(NodeKind::Lifetime);
  ASSERT_NE(lt, nullptr);
  // The prefix is not part of the name: `text()` gives `a`, and only `is_raw()` tells `'r#a` from
  // `'a`.
  EXPECT_TRUE(lt->children[1].ident().is_raw());
  EXPECT_EQ(lt->children[1].ident().text(), "a");
}

// The tokens are built by hand to control the spacing of the apostrophe. It alone has a position
// in the source while the rest use the call site, so the expected `1:1` proves that the error
// points at the apostrophe.
TEST(TypeLifetimes, ApostropheThatIsNotJointIsNoLifetime) {
  Span s = Span::call_site();
  std::vector<TokenTree> trees;
  trees.emplace_back(Punct::with_span('&', Spacing::Alone, s));
  trees.emplace_back(Punct::with_span('\'', Spacing::Alone, Span::in_source(1, 2, 1, 1)));
  trees.emplace_back(Ident("a", s));
  trees.emplace_back(Ident("u8", s));
  ParseResult<NodePtr> r = syntax::parse_type(TokenStream::from_trees(trees));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "expected type");
  EXPECT_EQ(where(r.error().entries()[0].start), "1:1");

  // The same with a joint apostrophe is a reference with a lifetime.
  trees[1] = Punct::with_span('\'', Spacing::Joint, s);
  ParseResult<NodePtr> ok = syntax::parse_type(TokenStream::from_trees(trees));
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(dump(ok.value()), "TypeRef(& Lifetime(' a) TypePath(PathSegment(u8)))");
}

// The contents are lexed on their own, so their columns start again at 0, while all three spans of
// the group are set to `column`. A position reported from inside is therefore relative to `text`,
// not to the group.
TokenTree invisible(std::string_view text, uint32_t column) {
  Group g(Delimiter::None, TokenStream::from_str(text));
  Span s = Span::in_source(column, column + 1, 1, column);
  g.set_spans(s, s, s);
  return g;
}

TEST(TypeInvisibleGroups, TypeAtTypeStartIsGrouped) {
  std::vector<TokenTree> trees = TokenStream::from_str("&").trees();
  trees.push_back(invisible("Vec<u8>", 7));
  TokenStream input = TokenStream::from_trees(trees);
  ParseResult<NodePtr> r = syntax::parse_type(input);
  ASSERT_TRUE(r.ok()) << r.error().display();
  // A whole type inside the group keeps the group as a `TypeGroup` node, which is what allows it
  // to be printed back below.
  EXPECT_EQ(dump(r.value()),
            "TypeRef(& TypeGroup(TypePath(PathSegment(Vec AngleArgs(< TypePath(PathSegment(u8)) >)))))");
  // Printed back with the invisible group and its spans.
  auto out = to_tokens(*r.value()).trees();
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[1].is_group());
  EXPECT_EQ(out[1].group().delimiter(), Delimiter::None);
  EXPECT_EQ(where(out[1].group().span_open()), "1:7");
  EXPECT_EQ(flat_text(flatten(out[1].group().stream())), "Vec < u8 >");
}

TEST(TypeInvisibleGroups, TokensInsideAreLookedThrough) {
  // `Vec<` «'a» `, a::` «B» `>`: a lifetime and a path segment inside
  // invisible groups read as if the groups were not there.
  std::vector<TokenTree> trees = TokenStream::from_str("Vec<").trees();
  // The stream is put together piece by piece, as the groups cannot be written in source text.
  // Columns 4 and 9 are the places their contents would have in `Vec<'a, a::B>`, counting the
  // blank.
  trees.push_back(invisible("'a", 4));
  for (TokenTree& t : TokenStream::from_str(", a::").trees()) trees.push_back(t);
  trees.push_back(invisible("B", 9));
  trees.push_back(TokenStream::from_str(">").trees()[0]);
  ParseResult<NodePtr> r = syntax::parse_type(TokenStream::from_trees(trees));
  ASSERT_TRUE(r.ok()) << r.error().display();
  // No `TypeGroup` appears in this tree: the groups hold a lifetime and a later path segment,
  // neither of which is at the start of a type.
  EXPECT_EQ(dump(r.value()),
            "TypePath(PathSegment(Vec AngleArgs(< Lifetime(' a) , TypePath(PathSegment(a) :: "
            "PathSegment(B)) >)))");
  // An empty invisible group is no token at all.
  std::vector<TokenTree> empty = TokenStream::from_str("&").trees();
  empty.push_back(Group(Delimiter::None, TokenStream()));
  empty.push_back(TokenStream::from_str("u8").trees()[0]);
  ParseResult<NodePtr> e = syntax::parse_type(TokenStream::from_trees(empty));
  ASSERT_TRUE(e.ok()) << e.error().display();
  // The reference takes `u8` as its target, although the empty group stands between them in the
  // stream.
  EXPECT_EQ(dump(e.value()), "TypeRef(& TypePath(PathSegment(u8)))");
}

// `u8` completes the type within the group and `u16` is left over. The error has to be raised at
// the end of the group's contents, not only at the end of the outer stream, which has no further
// tokens here.
TEST(TypeInvisibleGroups, LeftoverInsideIsUnexpectedToken) {
  std::vector<TokenTree> trees;
  trees.push_back(invisible("u8 u16", 0));
  ParseResult<NodePtr> r = syntax::parse_type(TokenStream::from_trees(trees));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "unexpected token");
  // Column 3 is the place of `u16` within the group's own text; the group itself is at column 0.
  EXPECT_EQ(where(r.error().entries()[0].start), "1:3");
}

// `at` is written the way `where` prints it: a line and column, or `call site` when the input
// ended too early.
struct BadType {
  const char* text;
  const char* message;
  const char* at;
};

// Rows that run out of input start with `unexpected end of input` and are located at the call
// site, as there is no token to point to. The others give the offending token. Two rows differ by
// a single `?`: in `dyn 'a + <T>::X` the `<` cannot begin a bound, so the type ends there and
// column 9 is left over, but after `?` a bound has begun and the missing trait is reported at
// column 10. `impl` alone is an error, unlike `dyn` alone.
const BadType kBadTypes[] = {
    {"", "unexpected end of input, expected type", "call site"},
    {"u8 u16", "unexpected token", "1:3"},
    {"u32 <= 3", "unexpected token", "1:4"},  // a comparison follows, not arguments
    {"Vec<u8", "unexpected end of input, expected `,` or `>`", "call site"},
    {"Vec<u8 u16>", "expected `,` or `>`", "1:7"},
    {"(u8 u16)", "unexpected token, expected `)`", "1:4"},
    {"[u8 u16]", "unexpected token, expected `]`", "1:4"},
    {"*u8", "expected `const` or `mut`", "1:1"},
    {"&&", "unexpected end of input, expected type", "call site"},
    {"struct", "expected type", "1:0"},
    {"{u8}", "expected type", "1:0"},
    {"impl", "unexpected end of input, expected trait", "call site"},
    {"dyn 'a + <T>::X", "unexpected token", "1:9"},
    {"dyn 'a + ?<T>::X", "expected trait", "1:10"},
    {"fn(u8 u16)", "expected `,`", "1:6"},
    {"Fn(u8) -> ", "unexpected end of input, expected type", "call site"},
    {"<T as Tr::X", "unexpected end of input, expected `>`", "call site"},
    {"<T>", "unexpected end of input, expected `::`", "call site"},
    {"a::", "unexpected end of input, expected identifier", "call site"},
    {"a::fn", "expected identifier", "1:3"},
    {"&'a", "unexpected end of input, expected type", "call site"},
    {"use<'a>", "expected type", "1:0"},
    {"(u8,) u8", "unexpected token", "1:6"},
};

// Without its own overload this type would be shown as raw bytes in failure messages.
void PrintTo(const BadType& c, std::ostream* os) { *os << c.text; }

class BadTypes : public ::testing::TestWithParam<BadType> {};

// Compares the complete message and position, so changing the wording of a parser error means
// changing the table.
TEST_P(BadTypes, OneErrorAtTheFirstTokenThatDoesNotFit) {
  const BadType& tc = GetParam();
  ParseResult<NodePtr> r = syntax::parse_type(TokenStream::from_str(tc.text));
  // The streamed part is evaluated only when the assertion fails, which is when the parse
  // succeeded and `value()` exists.
  ASSERT_FALSE(r.ok()) << tc.text << " parsed as " << dump(r.value());
  // Guarantees that the first entry read below exists, and that a single mistake does not set off
  // further errors.
  ASSERT_EQ(r.error().entries().size(), 1u);
  EXPECT_EQ(r.error().display(), tc.message) << tc.text;
  EXPECT_EQ(where(r.error().entries()[0].start), tc.at) << tc.text;
}

INSTANTIATE_TEST_SUITE_P(All, BadTypes, ::testing::ValuesIn(kBadTypes));

// Each `&` nests another reference, so the parser would go 100,000 levels deep. It has to stop
// with an ordinary error result before the call stack runs out.
TEST(TypeNesting, DeepReferencesAreRefused) {
  std::string text(100000, '&');
  text += "u8";
  ParseResult<NodePtr> r = syntax::parse_type(TokenStream::from_str(text));
  ASSERT_FALSE(r.ok());
  // Only part of the message is matched, so text around it may change.
  EXPECT_NE(r.error().display().find("nesting too deep"), std::string::npos)
      << r.error().display();
}

TEST(TypeNesting, DeepParenthesesAreRefused) {
  // Built by hand, 100,000 groups deep.
  TokenStream inner = TokenStream::from_str("u8");
  for (int i = 0; i < 100000; ++i) {
    // Wraps from the inside out: each round puts the stream so far into one more pair of
    // parentheses. The lexer sees no more than `u8`, so the refusal comes from the parser.
    inner = TokenStream(TokenTree(Group(Delimiter::Parenthesis, inner)));
  }
  ParseResult<NodePtr> r = syntax::parse_type(inner);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("nesting too deep"), std::string::npos)
      << r.error().display();
}

// Angle brackets are plain punctuation and form no groups, so this stream is flat however long it
// gets. The depth arises only while arguments are parsed, which makes this a different path to the
// limit than the parentheses above.
TEST(TypeNesting, DeepGenericArgumentsAreRefused) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "V<";
  text += "u8";
  for (int i = 0; i < 100000; ++i) text += ">";
  ParseResult<NodePtr> r = syntax::parse_type(TokenStream::from_str(text));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("nesting too deep"), std::string::npos);
}

// The counterpart of the refusals: the limit must leave room for 100 nested references. On an
// error `type_of` also reports the message before returning null.
TEST(TypeNesting, ModerateNestingParses) {
  std::string text(100, '&');
  text += "u8";
  EXPECT_TRUE(type_of(text));
}

// The rows show where the pieces go. `T:` is valid and keeps an empty `Bounds`, and a trailing `+`
// stays inside `Bounds` so that it can be printed again. A lifetime predicate lists its lifetimes
// directly, without a `Bounds` node.
TEST(WherePredicate, ParsesAndPrints) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"T: 'static", "TypePredicate(TypePath(PathSegment(T)) : Bounds(Lifetime(' static)))"},
      {"'a: 'b + 'c", "LifetimePredicate(Lifetime(' a) : Lifetime(' b) + Lifetime(' c))"},
      {"T:", "TypePredicate(TypePath(PathSegment(T)) : Bounds())"},
      {"for<'a> &'a T: Tr<'a> + ?Sized",
       "TypePredicate(ForBinder(for Generics(< LifetimeParam(Lifetime(' a)) >)) TypeRef(& Lifetime(' a) "
       "TypePath(PathSegment(T))) : Bounds(TraitBound(Path(PathSegment(Tr AngleArgs(< Lifetime(' a) >)))) + "
       "TraitBound(? Path(PathSegment(Sized)))))"},
      {"Vec<T>: for<'b> Fn(&'b u8) +",
       "TypePredicate(TypePath(PathSegment(Vec AngleArgs(< TypePath(PathSegment(T)) >))) : "
       "Bounds(TraitBound(ForBinder(for Generics(< LifetimeParam(Lifetime(' b)) >)) Path(PathSegment(Fn "
       "ParenArgs(ParenInputs(TypeRef(& Lifetime(' b) TypePath(PathSegment(u8)))))))) +))"},
  };
  for (const Case& tc : cases) {
    ParseResult<NodePtr> r = syntax::parse_where_predicate(TokenStream::from_str(tc.text));
    ASSERT_TRUE(r.ok()) << tc.text << ": " << r.error().display();
    EXPECT_EQ(dump(r.value()), tc.tree);
    // Compares the texts only; spans and spacing are left to the type tests.
    EXPECT_EQ(flat_text(flatten(to_tokens(*r.value()))),
              flat_text(flatten(TokenStream::from_str(tc.text))));
  }
  // `T` parses as the subject, and the next token is not the colon that has to follow it.
  ParseResult<NodePtr> bad = syntax::parse_where_predicate(TokenStream::from_str("T Copy"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "expected `:`");
  // The comma separates predicates in a clause and belongs to none of them, so this entry point,
  // which expects exactly one predicate, finds it left over.
  ParseResult<NodePtr> extra = syntax::parse_where_predicate(TokenStream::from_str("T: Copy,"));
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().display(), "unexpected token");
}

}  // namespace
}  // namespace zarn_derive::syntax
