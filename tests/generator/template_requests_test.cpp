// Template expansion while an invocation runs, over the fake compiler: the
// trees equal the in-process expansion's, each group of the recipe costs one
// request, a fill's group stream is copied once per use beyond the one that
// takes it, and every handle is given back, also when a panic passes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quote/quote.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive::quote {
namespace {

using testing::FakeCompiler;
using testing::FStream;
using testing::FTree;
using testing::Req;
using testing::Wire;

// The same fills in either backend, every token at the call site, over trees
// the struct holds: all but `SEP` may move (`SEP` copies on every use).
struct CallSiteFills {
  std::vector<TokenTree> one, list, grouped;
  std::vector<std::vector<TokenTree>> sep, term, empty;

  CallSiteFills() {
    const Span cs = Span::call_site();
    TokenStream inner;
    inner.extend(std::vector<TokenTree>{Ident("g", cs), Punct::with_span('+', Spacing::Joint, cs),
                                        Punct::with_span('=', Spacing::Alone, cs)});
    one.emplace_back(Ident("one", cs));
    list = {Ident("x", cs), Punct::with_span(':', Spacing::Joint, cs), Punct::with_span(':', Spacing::Alone, cs),
            Literal(LitKind::Integer, 0, Symbol::intern("7"), Symbol::intern("u8"), cs)};
    sep = {{Ident("a", cs)}, {Ident("b", cs), Ident("c", cs)}};
    term = {{Ident("t", cs)}, {}};
    grouped.emplace_back(Group(Delimiter::Bracket, std::move(inner), cs));
  }
  CallSiteFills(const CallSiteFills&) = delete;

  // Pushed one by one: a vector made from a braced list would copy them.
  std::vector<Binding> bindings() {
    std::vector<Binding> out;
    out.push_back({"ONE", Fill::tree(std::move(one[0]))});
    out.push_back({"LIST", Fill::tokens(std::move(list))});
    out.push_back({"SEP", Fill::separated(sep, ',')});
    out.push_back({"TERM", Fill::terminated(std::move(term), ';')});
    out.push_back({"EMPTY", Fill::separated(std::move(empty), ',')});
    out.push_back({"GROUPED", Fill::tree(std::move(grouped[0]))});
    return out;
  }
};

struct Case {
  const char* source;
  int groups;  // non-empty groups the template writes, its top level included
  int copies;  // uses of `$GROUPED` beyond the first
};

class CompilerExpansion : public ::testing::TestWithParam<Wire> {};

INSTANTIATE_TEST_SUITE_P(Both, CompilerExpansion, ::testing::Values(Wire::Flat, Wire::Grouped),
                         testing::wire_name);

TEST_P(CompilerExpansion, SameTreesAsInProcessWithOneRequestPerGroup) {
  const Case cases[] = {
      {"unsafe impl<'a> r#type for $ONE { fn f(&self) -> u8 { 1u8 } }", 4, 0},
      {"$LIST ( $LIST ) $SEP [ $TERM ] $ONE", 3, 0},
      {"{ } ( $EMPTY ) [ { } ] $EMPTY x => \"s\" b'c' r#\"raw\"#", 2, 0},
      {"$EMPTY", 0, 0},
      {"$GROUPED { $GROUPED ( $GROUPED ) } $GROUPED", 3, 3},
      {"( $GROUPED ) $GROUPED", 2, 1},
      {"$GROUPED ( $GROUPED )", 2, 1},
      {"( ( $GROUPED ) ) [ $GROUPED ]", 4, 1},
      {"( $SEP ( $TERM ( $LIST ( $ONE ) ) ) )", 5, 0},
  };
  for (const Case& c : cases) {
    const Template tpl(c.source);
    CallSiteFills in_process;
    std::vector<TokenTree> local = tpl.expand(in_process.bindings());

    FakeCompiler fake{GetParam()};
    {
      FakeCompiler::Session session(fake);
      const FStream expected = testing::fake_trees_at(local, fake.call_site);

      std::optional<CallSiteFills> fills(std::in_place);
      fake.reset_counts();
      TokenStream stream = tpl.expand_stream(fills->bindings());
      // A group fill that no placeholder takes is given back with its trees.
      fills.reset();
      EXPECT_EQ(fake.count(Req::ConcatTrees), c.groups) << c.source;
      EXPECT_EQ(fake.count(Req::Clone), c.copies) << c.source;
      const int drops = std::string(c.source).find("$GROUPED") == std::string::npos ? 1 : 0;
      EXPECT_EQ(fake.count(Req::Drop), drops) << c.source;
      EXPECT_EQ(fake.total(), c.groups + c.copies + drops) << c.source;
      if (expected.empty()) {
        EXPECT_TRUE(stream.is_empty()) << c.source;
      } else {
        EXPECT_EQ(fake.stream(stream.borrow_handle()), expected) << c.source;
      }

      // As trees: the groups reach the compiler now, the top level when the
      // trees are appended.
      fills.emplace();
      fake.reset_counts();
      std::vector<TokenTree> trees = tpl.expand(fills->bindings());
      TokenStream appended;
      appended.extend(std::move(trees));
      EXPECT_EQ(fake.count(Req::ConcatTrees), c.groups) << c.source;
      EXPECT_EQ(fake.count(Req::Clone), c.copies) << c.source;
      if (!expected.empty()) {
        EXPECT_EQ(fake.stream(appended.borrow_handle()), expected) << c.source;
      }
    }
    EXPECT_EQ(fake.live_count(), 0u) << c.source;
  }
}

TEST_P(CompilerExpansion, FilledTreesKeepTheCompilersSpansAndStreams) {
  FakeCompiler fake{GetParam()};
  FakeCompiler::Session session(fake);
  FTree group = FTree::group(2, {FTree::ident("inner", 21)}, 0);
  group.open = 30;
  group.close = 31;
  group.span = 32;
  const FStream given{group, FTree::ident("outer", 33), FTree::punct('&', true, 34)};
  std::vector<TokenTree> trees = TokenStream::from_handle(fake.add_stream(given)).into_trees();
  // A copy of the fill shares its trees: every use then copies the stream.
  const Fill shared = Fill::tokens(std::move(trees));
  const Template tpl("$F { $F }");
  fake.reset_counts();
  for (int round = 0; round < 2; ++round) {
    TokenStream out = tpl.expand_stream({{"F", shared}});
    FStream expected = given;
    expected.push_back(FTree::group(1, given, fake.call_site));
    EXPECT_EQ(fake.stream(out.borrow_handle()), expected);
  }
  EXPECT_EQ(fake.count(Req::Clone), 4);
  EXPECT_EQ(fake.count(Req::ConcatTrees), 4);

  // Unshared, the last use takes the stream itself.
  std::vector<TokenTree> again = TokenStream::from_handle(fake.add_stream(given)).into_trees();
  fake.reset_counts();
  TokenStream out = tpl.expand_stream({{"F", Fill::tokens(std::move(again))}});
  EXPECT_EQ(fake.count(Req::Clone), 1);
  EXPECT_EQ(fake.count(Req::ConcatTrees), 2);
}

TEST_P(CompilerExpansion, ManyGroupsInOneLevelKeepTheirOrder) {
  FakeCompiler fake{GetParam()};
  {
    FakeCompiler::Session session(fake);
    // More group streams pending at once than the expansion keeps in place.
    FStream given;
    for (uint32_t i = 0; i < 45; ++i) {
      given.push_back(FTree::group(0, {FTree::ident("g" + std::to_string(i), 200 + i)}, 300 + i));
    }
    std::vector<TokenTree> trees = TokenStream::from_handle(fake.add_stream(given)).into_trees();
    std::string source;
    for (int i = 0; i < 40; ++i) source += "{ x } ";
    source += "$MANY";
    const Template tpl(source);
    fake.reset_counts();
    TokenStream out = tpl.expand_stream({{"MANY", Fill::tokens(std::move(trees))}});
    EXPECT_EQ(fake.count(Req::Clone), 0);
    EXPECT_EQ(fake.count(Req::ConcatTrees), 41);
    FStream expected;
    for (int i = 0; i < 40; ++i) {
      expected.push_back(FTree::group(1, {FTree::ident("x", fake.call_site)}, fake.call_site));
    }
    expected.insert(expected.end(), given.begin(), given.end());
    EXPECT_EQ(fake.stream(out.borrow_handle()), expected);
  }
  EXPECT_EQ(fake.live_count(), 0u);
}

TEST_P(CompilerExpansion, BorrowedFillsCopyEveryUseAndLeaveTheTreesTheCallers) {
  FakeCompiler fake{GetParam()};
  {
    FakeCompiler::Session session(fake);
    FTree group = FTree::group(0, {FTree::ident("inner", 21)}, 22);
    std::vector<std::vector<TokenTree>> entries;
    entries.push_back(TokenStream::from_handle(fake.add_stream({group})).into_trees());
    entries.push_back(TokenStream::from_handle(fake.add_stream({FTree::ident("b", 23)})).into_trees());
    const Template tpl("$SEP { $TERM }");
    fake.reset_counts();
    for (int round = 0; round < 2; ++round) {
      TokenStream out = tpl.expand_stream({{"SEP", Fill::borrowed_separated(entries, ',')},
                                           {"TERM", Fill::borrowed_terminated(entries, ';')}});
      const uint32_t cs = fake.call_site;
      FStream expected{group, FTree::punct(',', false, cs), FTree::ident("b", 23)};
      expected.push_back(FTree::group(1,
                                      {group, FTree::punct(';', false, cs), FTree::ident("b", 23),
                                       FTree::punct(';', false, cs)},
                                      cs));
      EXPECT_EQ(fake.stream(out.borrow_handle()), expected);
    }
    EXPECT_EQ(fake.count(Req::Clone), 4);
    // The caller's trees still hold their stream.
    EXPECT_EQ(entries[0][0].group().stream().to_string(), "inner");
  }
  EXPECT_EQ(fake.live_count(), 0u);
}

TEST_P(CompilerExpansion, APanicWhileWritingGivesEveryHandleBack) {
  FakeCompiler fake{GetParam()};
  {
    FakeCompiler::Session session(fake);
    const Template tpl("( $GROUPED ) { $GROUPED $BAD }");
    CallSiteFills owned;
    std::vector<Binding> fills = owned.bindings();
    // A span the compiler never made cannot be written.
    const Ident bad("bad", Span());
    fills.push_back({"BAD", Fill::tree(bad)});
    const std::optional<std::string> text = testing::panic_text([&] { tpl.expand_stream(fills); });
    EXPECT_EQ(text, "token span was not made by the compiler of this invocation");
    // The bridge is usable again.
    TokenStream after = tpl.expand_stream({{"GROUPED", Fill::tree(Ident("g", Span::call_site()))},
                                           {"BAD", Fill::tree(Ident("ok", Span::call_site()))}});
    EXPECT_FALSE(after.is_empty());
  }
  EXPECT_EQ(fake.live_count(), 0u);
}

}  // namespace
}  // namespace zarn_derive::quote
