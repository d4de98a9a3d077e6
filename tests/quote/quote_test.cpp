// The template builder: token conventions, spans and the four fills.
#include "quote/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/panic.hpp"

namespace zarn_derive::quote {
namespace {

// One line per token: kind, text and, for punctuation, J or A.
std::string describe(const std::vector<TokenTree>& trees) {
  // Tokens are joined by one space and a group is written without padding inside its delimiters,
  // so a brace group holding `a::b` reads `{a :J :A b}`.
  std::string out;
  for (const TokenTree& t : trees) {
    if (!out.empty()) out += ' ';
    if (t.is_punct()) {
      out += t.punct().as_char();
      // J means the next token belongs directly to this one: `->` reads `-J >A`, and the tick of a
      // lifetime is J in front of its name.
      out += t.punct().spacing() == Spacing::Joint ? "J" : "A";
    } else if (t.is_ident()) {
      out += t.ident().to_string();
    } else if (t.is_literal()) {
      out += t.literal().to_string();
    } else {
      const Group& g = t.group();
      // The delimiter's numeric value picks the entry in both arrays, so their order has to follow
      // the order of the enumerators.
      const char* open[] = {"(", "{", "[", "<"};
      const char* close[] = {")", "}", "]", ">"};
      auto d = static_cast<std::size_t>(g.delimiter());
      out += open[d];
      // The nested call starts with its own empty string, which is why the first token inside a
      // group gets no leading space.
      out += describe(g.stream().trees());
      out += close[d];
    }
  }
  return out;
}

// This goes through the stream's own printer, so the result reads like source but no longer shows
// J or A; use describe where spacing matters.
std::string printed(const std::vector<TokenTree>& trees) {
  return TokenStream::from_trees(trees).to_string();
}

// Every tree, groups and their contents included, carries `span`.
void expect_all_spans(const std::vector<TokenTree>& trees, Span span) {
  // A group carries three spans, one for the whole and one per delimiter, and each is compared
  // before descending into the contents.
  for (const TokenTree& t : trees) {
    EXPECT_EQ(t.span(), span) << t.to_string();
    if (t.is_group()) {
      EXPECT_EQ(t.group().span_open(), span);
      EXPECT_EQ(t.group().span_close(), span);
      expect_all_spans(t.group().stream().trees(), span);
    }
  }
}

struct SpacingCase {
  const char* source;
  const char* tokens;
};

TEST(TemplateSpacing, OperatorsJointThenAloneOtherPunctuationAlone) {
  const SpacingCase cases[] = {
      {"<'a>>::x", "<A 'J a >J >A :J :A x"},
      {"a::b", "a :J :A b"},
      {"a : : b", "a :A :A b"},
      {"-> => == ..", "-J >A =J >A =J =A .J .A"},
      {"a && b || c", "a &J &A b |J |A c"},
      {"x != y <= z >= w", "x !J =A y <J =A z >J =A w"},
      {"a += 1; b <<= 2", "a +J =A 1 ;A b <J <J =A 2"},
      {"0..=9 a...b", "0 .J .J =A 9 a .J .J .A b"},
      {"&&'a x", "&J &A 'J a x"},
      {"!==", "!J =A =A"},
      {"::<&'a mut Self>(self)", ":J :A <A &A 'J a mut Self >A (self)"},
      {"<'static,>", "<A 'J static ,A >A"},
      {"mem::size_of::<Self>() == x", "mem :J :A size_of :J :A <A Self >A () =J =A x"},
      {"#[inline] x!(y);", "#A [inline] x !A (y) ;A"},
      {"let _: &T = &<T as z::V<'a>>::f(b);",
       "let _ :A &A T =A &A <A T as z :J :A V <A 'J a >J >A :J :A f (b) ;A"},
      {"r#type _x", "r#type _x"},
      {"{ [ ( ) ] }", "{[()]}"},
      {"'a: loop {}", "'J a :A loop {}"},
      {":::", ":J :A :A"},
      {">>>", ">J >A >A"},
  };
  for (const auto& c : cases) {
    Template t(c.source);
    // No text in the table has a placeholder, so an empty binding list is enough to expand it.
    EXPECT_EQ(describe(t.expand({})), c.tokens) << c.source;
  }
}

TEST(TemplateSpans, WrittenTokensCarryTheCallSite) {
  Template t("unsafe impl<'a> X for Y { fn f(&self) -> [u8; 2] { \"s\" } }");
  auto trees = t.expand({});
  // An empty expansion would pass the span check without comparing anything, so it is ruled out
  // first.
  ASSERT_FALSE(trees.empty());
  expect_all_spans(trees, Span::call_site());
}

TEST(TemplateLiterals, KeepKindTextAndSuffix) {
  // After C++ unescaping the first literal still holds a backslash before its inner quote, and it
  // must come back like that, not decoded.
  Template t("f(\"a\\\"b\", 1u8, 'c', r#\"raw\"#)");
  EXPECT_EQ(describe(t.expand({})), "f (\"a\\\"b\" ,A 1u8 ,A 'c' ,A r#\"raw\"#)");
}

// Input tokens with a span of their own, as the lexer gives them.
std::vector<TokenTree> input(const char* text) { return TokenStream::from_str(text).trees(); }

TEST(TemplateFills, EachFormExpandsInPlace) {
  Template t("<'a, $LIST> for $NAME<$TYPES> where $PREDS { $BODY }");
  auto name = input("Pair")[0];
  std::vector<std::vector<TokenTree>> list = {input("T: Clone"), input("U")};
  std::vector<std::vector<TokenTree>> types = {input("T"), input("U")};
  std::vector<std::vector<TokenTree>> preds = {input("T: 'static"), input("U: 'static")};
  // A separated list of two entries gets one comma, a terminated list of two gets two. That is why
  // the expected text has a comma right before the brace group.
  auto out = t.expand({{"LIST", Fill::separated(list, ',')},
                       {"NAME", Fill::tree(name)},
                       {"TYPES", Fill::separated(types, ',')},
                       {"PREDS", Fill::terminated(preds, ',')},
                       {"BODY", Fill::tokens(input("x::y"))}});
  EXPECT_EQ(printed(out),
            "< 'a, T : Clone, U > for Pair < T, U > where T : 'static, U : 'static, { x :: y }");
}

TEST(TemplateFills, EmptyListsKeepTheFixedParts) {
  Template t("<'a, $LIST> for $NAME<'static, $TYPES> where $PREDS {}");
  // An empty list brings no separator of its own, but a comma written in the template stays: `<'a,
  // $LIST>` becomes `<'a ,>`.
  auto out = t.expand({{"LIST", Fill::separated({}, ',')},
                       {"NAME", Fill::tree(input("Unit")[0])},
                       {"TYPES", Fill::separated({}, ',')},
                       {"PREDS", Fill::terminated({}, ',')}});
  EXPECT_EQ(describe(out), "<A 'J a ,A >A for Unit <A 'J static ,A >A where {}");
}

TEST(TemplateFills, FilledTokensKeepTheirSpansAndSpacing) {
  Template t("{ $X } $X");
  auto given = input("a::b");
  auto out = t.expand({{"X", Fill::tokens(given)}});
  // The input lexes to four tokens, so the output is one group followed by four trees, and the
  // second copy of token i sits at index 1 + i.
  ASSERT_EQ(out.size(), 5u);
  auto inner = out[0].group().stream().trees();
  ASSERT_EQ(inner.size(), 4u);
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(inner[i].span(), given[i].span());
    EXPECT_EQ(out[1 + i].span(), given[i].span());
    // Without this the two comparisons above would also hold if the fill replaced the spans by the
    // call site.
    EXPECT_NE(given[i].span(), Span::call_site());
  }
  EXPECT_EQ(describe(out), "{a :J :A b} a :J :A b");
  // The name is used twice in the template but listed once.
  EXPECT_EQ(t.placeholders(), std::vector<std::string>{"X"});
}

TEST(TemplateFills, SeparatorsCarryTheCallSite) {
  Template t("$L");
  auto out = t.expand({{"L", Fill::separated({input("a"), input("b")}, ';')}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(describe(out), "a ;A b");
  // Index 1 is the separator, the one token here that comes from neither input.
  EXPECT_EQ(out[1].span(), Span::call_site());
  auto term = t.expand({{"L", Fill::terminated({input("a")}, '+')}});
  EXPECT_EQ(describe(term), "a +A");
}

// A copied fill expands in full wherever it is used, as does the fill it was
// copied from; the last use of a fill handed its trees as an rvalue moves
// them, which the output then has as they were, and leaves the caller's list
// empty; a fill over an lvalue copies and leaves the list as it is.
TEST(TemplateFills, CopiesOfAFillEachExpandToTheirTokens) {
  Template t("[$X]");
  std::vector<TokenTree> ab = input("a::b");
  // The fill stays alive and each binding list holds a copy of it, so neither round is its last
  // use and both must see all four tokens.
  const Fill shared = Fill::tokens(std::move(ab));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(describe(t.expand({{"X", shared}})), "[a :J :A b]") << round;
  }
  std::vector<std::vector<TokenTree>> xy{input("x"), input("y")};
  const Fill list = Fill::separated(std::move(xy), ',');
  Template twice("$L; $L");
  EXPECT_EQ(describe(twice.expand({{"L", list}})), "x ,A y ;A x ,A y");
  EXPECT_EQ(describe(twice.expand({{"L", list}})), "x ,A y ;A x ,A y");
  EXPECT_EQ(list.entries().size(), 2u);
  EXPECT_EQ(shared.tokens().size(), 4u);
  // The list was handed over as an rvalue, yet it is still full: no expansion so far was the last
  // use of its fill.
  EXPECT_EQ(ab.size(), 4u);

  std::vector<TokenTree> moved = input("c::d");
  // The placeholder occurs twice, so the first use has to copy and only the second may take the
  // trees; moving too early would leave the first half empty.
  EXPECT_EQ(describe(twice.expand({{"L", Fill::tokens(std::move(moved))}})), "c :J :A d ;A c :J :A d");
  EXPECT_TRUE(moved.empty());
  std::vector<std::vector<TokenTree>> entries{input("e"), input("f")};
  EXPECT_EQ(describe(twice.expand({{"L", Fill::terminated(std::move(entries), ',')}})), "e ,A f ,A ;A e ,A f ,A");
  // Only the inner lists are emptied; the outer vector keeps its two entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].empty() && entries[1].empty());
  const std::vector<TokenTree> kept = input("g");
  EXPECT_EQ(describe(t.expand({{"X", Fill::tokens(kept)}})), "[g]");
  EXPECT_EQ(describe(t.expand({{"X", Fill::tree(kept[0])}})), "[g]");
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(describe(t.expand({{"X", Fill::tree(kept[0].ident())}})), "[g]");
}

// Assigning a fill makes a copy of it; a fill moved from is an empty token
// list; the trees stay the caller's.
TEST(TemplateFills, AssignedFillsShareMovedFromFillsAreEmpty) {
  Template t("[$X]");
  std::vector<TokenTree> ab = input("a::b");
  const std::vector<TokenTree> c_tokens = input("c");
  Fill a = Fill::tokens(std::move(ab));
  Fill b = Fill::tree(c_tokens[0]);
  EXPECT_EQ(describe(t.expand({{"X", b}})), "[c]");
  // The target held a single tree until now, so the assignment has to replace the kind of fill as
  // well as its contents.
  b = a;
  EXPECT_EQ(describe(t.expand({{"X", b}})), "[a :J :A b]");
  Fill c = std::move(a);
  EXPECT_TRUE(a.tokens().empty());
  EXPECT_EQ(describe(t.expand({{"X", a}})), "[]");
  EXPECT_EQ(describe(t.expand({{"X", std::move(c)}})), "[a :J :A b]");
  // The copy made by assignment is unaffected by its source being moved away and expanded.
  EXPECT_EQ(b.tokens().size(), 4u);
  std::vector<std::vector<TokenTree>> xy{input("x"), input("y")};
  Fill list = Fill::separated(std::move(xy), ';');
  b = std::move(list);
  EXPECT_EQ(describe(t.expand({{"X", b}})), "[x ;A y]");
  EXPECT_EQ(describe(t.expand({{"X", Fill()}})), "[]");
}

TEST(TemplateFills, BindingsInAVectorAreConsumed) {
  Template t("f($X)");
  std::vector<TokenTree> list = input("1, 2");
  // The bindings are a named vector here, not a braced list, and expanding still uses them up: the
  // caller's list ends empty.
  std::vector<Binding> bindings;
  bindings.push_back({"X", Fill::tokens(std::move(list))});
  EXPECT_EQ(describe(t.expand(bindings)), "f (1 ,A 2)");
  EXPECT_TRUE(list.empty());
}

// Expansions appended to the same list follow each other and what it held.
TEST(TemplateFills, ExpandIntoAppends) {
  const Template t("[$X] $X");
  std::vector<TokenTree> out = input("a");
  // The temporary token list lives until the end of this full expression, so the fill can refer to
  // it during the whole call.
  t.expand_into(out, {{"X", Fill::tokens(input("b"))}});
  t.expand_into(out, {{"X", Fill::tree(input("c")[0])}});
  EXPECT_EQ(describe(out), "a [b] b [c] c");
}

// A static template, its recipe made by whichever thread expands it first,
// expands on every thread as the same text made into a Template does.
TEST(StaticTemplates, ExpandAsTemplatesOnEveryThread) {
  // constinit demands initialisation at compile time, so no thread can meet the object half built.
  // Being static, it is also usable in the lambda without a capture.
  static constinit const StaticTemplate fixed("fn f(&self) -> $T { [$T; 2] }");
  const auto expanded = [](std::string& out) {
    // Tokens are lexed within the thread because each thread has its own symbol table; only plain
    // text leaves it.
    const std::vector<TokenTree> t = input("a::B");
    out = describe(fixed.expand({{"T", Fill::tokens(t)}}));
    out += " / ";
    out += describe(fixed.expand_stream({{"T", Fill::tokens(t)}}).trees());
  };
  // Each thread writes its own element, so no lock is needed, and the strings are read only after
  // every thread has been joined.
  std::string results[4];
  std::vector<std::thread> threads;
  for (std::string& result : results) threads.emplace_back(expanded, std::ref(result));
  for (std::thread& thread : threads) thread.join();
  const Template same("fn f(&self) -> $T { [$T; 2] }");
  const std::vector<TokenTree> t = input("a::B");
  const std::string want = describe(same.expand({{"T", Fill::tokens(t)}}));
  // The reference text is itself checked against a literal, so the two kinds of template cannot
  // agree on a wrong result unnoticed.
  EXPECT_EQ(want, "fn f (&A self) -J >A a :J :A B {[a :J :A B ;A 2]}");
  for (const std::string& result : results) EXPECT_EQ(result, want + " / " + want);
}

// Template texts are interned once per symbol table: after the table is
// emptied, a template's identifiers are interned anew and stay readable.
TEST(TemplateTexts, InternedAgainAfterTheTableIsEmptied) {
  Template t("fn name(x: u8) -> u8 { x }");
  // Repeated words are listed once, in order of first appearance, and punctuation is not listed.
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"fn", "name", "x", "u8"}));
  EXPECT_EQ(printed(t.expand({})), "fn name(x : u8) -> u8 { x }");
  // The template has already been expanded once by now, so the next expansion must notice that its
  // earlier symbols are gone.
  invalidate_all();
  EXPECT_EQ(printed(t.expand({})), "fn name(x : u8) -> u8 { x }");
}

TEST(TemplateStream, OneStreamWithTheSameTokens) {
  Template t("a::b($X)");
  auto s = t.expand_stream({{"X", Fill::tree(input("c")[0])}});
  EXPECT_EQ(s.to_string(), "a :: b(c)");
}

TEST(TemplateErrors, BadTemplatesAndMissingValuesPanic) {
  EXPECT_THROW(Template("a $"), Panic);
  EXPECT_THROW(Template("a $ 1"), Panic);
  EXPECT_THROW(Template("\"unterminated"), Panic);
  Template t("$A $B");
  // A has a value that happens to be empty, B has none at all; only the missing one is an error.
  EXPECT_THROW(t.expand({{"A", Fill::tokens({})}}), Panic);
  // The separator is checked when the fill is made, before any template is involved.
  EXPECT_THROW(Fill::separated({}, 'x'), Panic);
}

}  // namespace
}  // namespace zarn_derive::quote
