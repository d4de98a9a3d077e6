// The token face on the in-process backend: sharing, appending, teardown.
#include <gtest/gtest.h>

#include "host/token/token.hpp"

namespace zarn_derive {
namespace {

// Checks that copied token streams stay independent, that trees can be moved out or nested deeply,
// and that a span can combine two origins.
TEST(Stream, CopiesShareAndAppendsDoNotLeakIntoCopies) {
  TokenStream a = TokenStream::from_str("x y");
  TokenStream b = a;
  b.extend(TokenTree(Ident("z", Span::call_site())));
  EXPECT_EQ(a.to_string(), "x y");
  EXPECT_EQ(b.to_string(), "x y z");
  TokenStream c;
  c.extend(a);  // one stream into an empty one takes it over
  c.extend_streams({b, TokenStream()});
  EXPECT_EQ(c.to_string(), "x y x y z");
}

TEST(Stream, IntoTreesEmptiesTheStream) {
  TokenStream a = TokenStream::from_str("(a) b");
  // `(a)` counts as one group, so two trees come out.
  std::vector<TokenTree> trees = a.into_trees();
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_TRUE(trees[0].is_group());
  EXPECT_TRUE(a.is_empty());
}

TEST(Stream, DeeplyNestedGroupsAreTornDownWithoutExhaustingTheStack) {
  TokenStream s = TokenStream::from_str("x");
  // Each round wraps the previous stream in one more group; freeing 200000 levels by plain
  // recursion could overflow the stack.
  for (int i = 0; i < 200000; ++i) s = TokenStream(TokenTree(Group(Delimiter::Parenthesis, s)));
  std::vector<TokenTree> outer = s.trees();
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_TRUE(outer[0].is_group());
  // Destroying `s` and `outer` must return.
}

TEST(Span, LocatedAtTakesTheLocationAndKeepsTheResolution) {
  Span source = Span::in_source(4, 7, 2, 3);
  // The position comes from `source` and the resolution from the call site, so the result differs
  // from a plain call-site span.
  Span moved = Span::call_site().located_at(source);
  EXPECT_TRUE(moved.resolves_at_call_site());
  EXPECT_EQ(moved.line(), 2u);
  EXPECT_EQ(moved.column(), 3u);
  EXPECT_EQ(moved.lo(), 4u);
  EXPECT_FALSE(source.located_at(Span::call_site()).has_location());
  EXPECT_NE(moved, Span::call_site());
}

}  // namespace
}  // namespace zarn_derive
