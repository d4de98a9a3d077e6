// The cursor: lookahead through invisible groups, entering groups, leftover
// detection, raw capture and where errors point.
#include <gtest/gtest.h>

#include "syntax/cursor.hpp"
#include "syntax/parse_exprs_internal.hpp"
#include "syntax/parse_support.hpp"
#include "tests/syntax/support.hpp"

namespace zarn_derive::syntax {
namespace {

using testing::flat_text;
using testing::flatten;
using testing::where;

std::vector<TokenTree> lex(std::string_view text) { return TokenStream::from_str(text).trees(); }

// Wraps trees in a group without visible delimiters, the form in which a macro hands on a
// substituted fragment.
TokenTree none_group(std::vector<TokenTree> inner) {
  return Group(Delimiter::None, TokenStream::from_trees(std::move(inner)));
}

TEST(CursorLookahead, NestedInvisibleGroupsAreLookedThrough) {
  // a «b «c» «» d» e
  std::vector<TokenTree> inner = lex("b");
  inner.push_back(none_group(lex("c")));
  // The empty group takes up no lookahead position: `c` is at 2 and `d` right after it at 3.
  inner.push_back(none_group({}));
  inner.push_back(lex("d")[0]);
  std::vector<TokenTree> trees = lex("a");
  trees.push_back(none_group(inner));
  trees.push_back(lex("e")[0]);
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  EXPECT_TRUE(c.peek_keyword("a"));
  EXPECT_TRUE(c.peek_keyword("b", 1));
  EXPECT_TRUE(c.peek_keyword("c", 2));
  EXPECT_TRUE(c.peek_keyword("d", 3));
  EXPECT_TRUE(c.peek_keyword("e", 4));
  // Five words are ahead, at 0 to 4; looking past the last gives null instead of throwing.
  EXPECT_EQ(c.peek(5), nullptr);
  std::string read;
  while (!c.eof()) read += std::string(c.next().ident().text());
  EXPECT_EQ(read, "abcde");
}

// The offset counts punctuation characters, not operators: `::` is at 0 and 1, the spaced colons
// at 2 and 3, `->` at 4 and 5, the spaced `-` and `>` at 6 and 7.
TEST(CursorLookahead, OperatorsNeedJointSpacing) {
  ParseState state;
  Cursor c = Cursor::top(state, lex(":: : : -> - >"));
  EXPECT_TRUE(c.peek_op("::"));
  EXPECT_FALSE(c.peek_op("::", 2));
  EXPECT_TRUE(c.peek_op("->", 4));
  EXPECT_FALSE(c.peek_op("->", 6));
  // One span for each character of the operator. The cursor now stands at the two spaced colons,
  // which the next line must not take for `::`.
  EXPECT_EQ(c.expect_op("::").spans.size(), 2u);
  EXPECT_FALSE(c.eat_op("::"));
}

TEST(CursorGroups, InvisibleGroupSeenByPeekTreeAndEntered) {
  std::vector<TokenTree> trees;
  trees.push_back(none_group(lex("x y")));
  trees.push_back(lex("z")[0]);
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  EXPECT_TRUE(c.peek_invisible_group());
  EXPECT_TRUE(c.peek_keyword("x"));  // lookahead sees the contents
  GroupInfo info;
  Cursor inner = c.enter_invisible_group(info);
  EXPECT_EQ(info.delimiter, Delimiter::None);
  EXPECT_TRUE(inner.peek_keyword("x"));
  inner.bump();
  // `finish` does not throw: it records the leftover in the state the cursors share. The outer
  // cursor was moved past the group on entering it, so it goes on at `z`.
  inner.finish();  // `y` is left over
  ASSERT_TRUE(c.state().leftover);
  EXPECT_EQ(c.state().leftover->display(), "unexpected token");
  EXPECT_TRUE(c.peek_keyword("z"));
  EXPECT_FALSE(c.peek_invisible_group());
}

// Each case leaves `b` over in its first group and then `d` in a second, bracketed one. If the
// second leftover replaced the first, the messages of the first two cases would end in `]`.
TEST(CursorGroups, LeftoverTextByDelimiterAndOnlyTheFirstIsKept) {
  struct Case {
    const char* text;
    Delimiter delimiter;
    const char* message;
  } cases[] = {
      {"(a b)", Delimiter::Parenthesis, "unexpected token, expected `)`"},
      {"{a b}", Delimiter::Brace, "unexpected token, expected `}`"},
      {"[a b]", Delimiter::Bracket, "unexpected token, expected `]`"},
  };
  for (const Case& tc : cases) {
    std::vector<TokenTree> trees = lex(tc.text);
    for (TokenTree& t : lex("[c d]")) trees.push_back(t);
    // A new state for each case, because a recorded leftover stays in it and would keep the next
    // case's from being stored.
    ParseState state;
    Cursor c = Cursor::top(state, trees);
    GroupInfo info;
    Cursor first = c.enter_group(tc.delimiter, info);
    first.bump();
    first.finish();
    Cursor second = c.enter_group(Delimiter::Bracket, info);
    second.bump();
    second.finish();
    ASSERT_TRUE(c.state().leftover) << tc.text;
    EXPECT_EQ(c.state().leftover->display(), tc.message);
    EXPECT_EQ(where(c.state().leftover->entries()[0].start), "1:3");
  }
}

// Entering looks through the invisible group to the parentheses inside and leaves the outer cursor
// at `b`, still within the invisible group. In `(a) b` the parentheses are at columns 0 and 2,
// counted from 0.
TEST(CursorGroups, GroupThroughAnInvisibleGroup) {
  std::vector<TokenTree> trees;
  trees.push_back(none_group(lex("(a) b")));
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Parenthesis, info);
  EXPECT_TRUE(inner.peek_keyword("a"));
  EXPECT_TRUE(c.peek_keyword("b"));
  EXPECT_EQ(where(info.open), "1:0");
  EXPECT_EQ(where(info.close), "1:2");
}

TEST(CursorErrors, EndOfInputPointsAtTheClosingDelimiterOrCallSite) {
  ParseState state;
  Cursor top = Cursor::top(state, lex("(a )"));
  GroupInfo info;
  Cursor inner = top.enter_group(Delimiter::Parenthesis, info);
  // Moves past `a`, so that `inner` is at its end. In `(a )` the closing delimiter is at column 3,
  // which is where the error has to point.
  inner.bump();
  try {
    inner.error_expected("`,`");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.error().display(), "unexpected end of input, expected `,`");
    EXPECT_EQ(where(e.error().entries()[0].start), "1:3");
  }
  // `top` has moved past its only group and has no closing delimiter around it, so the call site
  // is all the error can point at.
  try {
    top.error_expected("item");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.error().display(), "unexpected end of input, expected item");
    EXPECT_EQ(where(e.error().entries()[0].start), "call site");
  }
  ParseState other;
  Cursor group_next = Cursor::top(other, lex("x [y]"));
  group_next.bump();
  EXPECT_EQ(where(group_next.span()), "1:2");  // a group: its opening delimiter
}

// `raw_since` gives the trees between the mark and the cursor. The group comes back whole although
// `inner` read only `b` of it, and capturing does not move `c`, which still reads `d` next.
TEST(CursorRaw, CaptureKeepsTreesAsWritten) {
  std::vector<TokenTree> trees = lex("a (b c) d");
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  Cursor::Mark m = c.mark();
  c.bump();
  GroupInfo info;
  Cursor inner = c.enter_group(Delimiter::Parenthesis, info);  // looked into
  inner.bump();
  std::vector<TokenTree> raw = c.raw_since(m);
  ASSERT_EQ(raw.size(), 2u);
  ASSERT_TRUE(raw[1].is_group());
  EXPECT_EQ(flat_text(flatten(raw)), "a ( b c )");
  EXPECT_EQ(raw[1].group().span_open(), trees[1].group().span_open());
  EXPECT_EQ(flat_text(flatten(std::vector<TokenTree>{c.next()})), "d");
}

TEST(CursorRaw, NextGivesAGroupWholeAfterAnotherCursorEnteredIt) {
  // A trial cursor entered the group (taking its contents out); the cursor it
  // was copied from then reads the group as one token.
  std::vector<TokenTree> trees = lex("(a [b]) c");
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  Cursor trial = c;
  GroupInfo info;
  Cursor inner = trial.enter_group(Delimiter::Parenthesis, info);
  inner.bump();
  Cursor bracket = inner.enter_group(Delimiter::Bracket, info);
  EXPECT_TRUE(bracket.peek_keyword("b"));
  // `c` was copied before the trial and still stands at the parentheses. Two levels have been
  // entered by now, so both the outer contents and the nested `[b]` must be found in the group,
  // with the original delimiter spans.
  TokenTree group = c.next();
  EXPECT_EQ(flat_text(flatten(std::vector<TokenTree>{group})), "( a [ b ] )");
  EXPECT_EQ(group.group().span_open(), trees[0].group().span_open());
  EXPECT_EQ(group.group().span_close(), trees[0].group().span_close());
  EXPECT_TRUE(c.peek_keyword("c"));
}

// A word's id as the grammar peeks it: here and ahead, through invisible
// groups, none for a raw identifier or another token.
TEST(CursorWords, IdsOfTheWordsAhead) {
  std::vector<TokenTree> trees = lex("struct r#enum");
  trees.push_back(none_group(lex("fn union")));
  for (TokenTree& t : lex("Self x ,")) trees.push_back(std::move(t));
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  // By position: `struct`, `r#enum` (raw, so none), `fn` and `union` from inside the invisible
  // group, `Self`, then none for the plain identifier `x`, for the comma and for the end of input.
  const Word ahead[] = {Word::kStruct, Word::kNone, Word::kFn, Word::kUnion, Word::kSelfType, Word::kNone, Word::kNone,
                        Word::kNone};
  for (size_t n = 0; n < std::size(ahead); ++n) EXPECT_EQ(c.peek_word_id(n), ahead[n]) << n;
  EXPECT_TRUE(c.peek_keyword(Word::kStruct));
  EXPECT_FALSE(c.peek_keyword(Word::kEnum, 1));
  for (size_t i = 0; i < 2; ++i) c.bump();
  // After two bumps each word is two positions nearer, so position `n` now matches entry `n + 2`
  // of the table.
  for (size_t n = 0; n + 2 < std::size(ahead); ++n) EXPECT_EQ(c.peek_word_id(n), ahead[n + 2]) << n;
  EXPECT_EQ(c.expect_keyword(Word::kFn).text(), "fn");
  // A failed `eat_keyword` consumes nothing: `union` is still there for the next line.
  EXPECT_FALSE(c.eat_keyword(Word::kFn));
  EXPECT_TRUE(c.eat_keyword(Word::kUnion));
  EXPECT_TRUE(c.peek_keyword(Word::kSelfType));
}

// The invisible group is not returned as a token itself: `next` gives the first tree inside it,
// here the bracket group.
TEST(CursorRaw, NextOfAnInvisibleGroupsContents) {
  std::vector<TokenTree> trees;
  trees.push_back(none_group(lex("[x] y")));
  ParseState state;
  Cursor c = Cursor::top(state, trees);
  TokenTree t = c.next();
  ASSERT_TRUE(t.is_group());
  EXPECT_EQ(t.group().delimiter(), Delimiter::Bracket);
  EXPECT_TRUE(c.peek_keyword("y"));
}

// Opens one level more per call, each holding a page of stack, until the
// check refuses; `deepest` is the depth reached.
void open_levels(const Cursor& c, int& deepest) {
  enter_nesting(c);
  // Volatile, so the accesses are really made and the array is not optimized away. The test at the
  // recursive call reads it back, which keeps the array in use.
  volatile char page[4096];
  page[0] = 1;
  deepest = c.state().depth;
  if (page[0] == 1) open_levels(c, deepest);
  leave_level(c);
}

TEST(CursorNesting, GuardRefusesWhenTheStackRunsLow) {
  ParseState state;
  Cursor c = Cursor::top(state, lex("x"));
  int deepest = 0;
  try {
    open_levels(c, deepest);
    FAIL() << "no refusal";
  } catch (const ParseError& e) {
    // The message names the number of levels let in, not the one refused.
    EXPECT_EQ(e.error().display(), "nesting too deep: more than " + std::to_string(deepest) + " levels");
  }
  // Everything this thread's stack holds, at a page per level.
  EXPECT_GT(deepest, 1000);
  // The refused level was not counted; the levels let in stay counted until
  // a catch that goes on parsing sets the depth back (see DeepNesting).
  EXPECT_EQ(c.state().depth, deepest);
}

// Opens three levels and fails inside them.
NodePtr fail_three_deep(Cursor& c, int) {
  for (int i = 0; i < 3; ++i) enter_nesting(c);
  c.error("no");
}
NodePtr fail_three_deep_trial(Cursor& c, void*) { return fail_three_deep(c, 0); }

// A trial whose parse fails inside levels it opened goes on at the depth it
// began at: in an invisible group and through `attempt`.
TEST(CursorNesting, AFailedTrialSetsTheDepthBack) {
  ParseState state;
  std::vector<TokenTree> trees;
  trees.push_back(none_group(lex("a")));
  Cursor c = Cursor::top(state, trees);
  // Begins the trials at depth 1, which tells setting the depth back to where a trial began from
  // resetting it to 0.
  enter_nesting(c);
  GroupInfo info;
  EXPECT_EQ(parse_in_invisible_group(c, info, fail_three_deep), nullptr);
  // Without the reset the depth would be 1 + 3 = 4 here, and 7 after the second trial.
  EXPECT_EQ(c.state().depth, 1);
  EXPECT_EQ(exprs::attempt(c, fail_three_deep_trial), nullptr);
  EXPECT_EQ(c.state().depth, 1);
  // The failed trials did not move the cursor either: the group is still ahead, ready to be read
  // another way.
  EXPECT_TRUE(c.peek_invisible_group());
}

TEST(CursorNesting, ALevelCountsUntilItIsLeftAndAStepWithinCountsNone) {
  ParseState state;
  Cursor c = Cursor::top(state, lex("x"));
  enter_nesting(c);
  // Leaves the depth at 1, so it needs no `leave_level` of its own: three entries here are matched
  // by two leaves.
  enter_nesting(c, Nesting::Within);
  EXPECT_EQ(c.state().depth, 1);
  enter_nesting(c);
  EXPECT_EQ(c.state().depth, 2);
  leave_level(c);
  leave_level(c);
  EXPECT_EQ(c.state().depth, 0);
}

}  // namespace
}  // namespace zarn_derive::syntax
