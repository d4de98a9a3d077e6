// Parse failures that no real compiler hands the derive (it passes only the
// tokens of a struct, enum or union it parsed, and never an invisible group
// with leftovers), checked through the whole entry on the in-process backend:
// the output is exactly one compile error with the message at its token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "host/token/token.hpp"
#include "generator/lib.hpp"

namespace zarn_derive {
namespace {

// "line:column" of a span, or "call site" for one without a location.
std::string where(Span s) {
  if (!s.has_location()) return "call site";
  return std::to_string(s.line()) + ":" + std::to_string(s.column());
}

struct Refusal {
  std::string message;
  std::string at;  // of every token of the compile error
};

// The one compile error of `out`; fails the test when `out` is anything else.
Refusal single_compile_error(const TokenStream& out) {
  std::vector<TokenTree> t = out.trees();
  EXPECT_EQ(t.size(), 8u) << out.to_string();
  if (t.size() != 8) return {};
  EXPECT_EQ(out.to_string().substr(0, 24), ":: core :: compile_error") << out.to_string();
  EXPECT_TRUE(t[7].is_group() && t[7].group().delimiter() == Delimiter::Brace);
  std::vector<TokenTree> inner = t[7].group().stream().trees();
  EXPECT_EQ(inner.size(), 1u);
  if (inner.size() != 1 || !inner[0].is_literal()) return {};
  EXPECT_EQ(inner[0].literal().kind(), LitKind::Str);
  for (const TokenTree& tree : t) EXPECT_EQ(where(tree.span()), where(t[0].span())) << tree.to_string();
  EXPECT_EQ(where(inner[0].span()), where(t[0].span()));
  return {std::string(inner[0].literal().text()), where(t[0].span())};
}

struct Case {
  const char* input;
  const char* message;
  const char* at;
};

const Case kCases[] = {
    {"", "unexpected end of input, expected one of: `struct`, `enum`, `union`", "call site"},
    {"#[zarn(prove_covariance_manually)] pub(crate)",
     "unexpected end of input, expected one of: `struct`, `enum`, `union`", "call site"},
    {"fn f() {}", "expected one of: `struct`, `enum`, `union`", "1:0"},
    {"#[derive(Clone)] pub trait T {}", "expected one of: `struct`, `enum`, `union`", "1:21"},
    {"(struct S;)", "expected one of: `struct`, `enum`, `union`", "1:0"},
    {"struct A; struct B;", "unexpected token", "1:10"},
    {"enum E { A } impl E {}", "unexpected token", "1:13"},
    {"#[zarn b] struct S;", "unexpected token, expected `]`", "1:7"},
};

class Unreachable : public ::testing::TestWithParam<Case> {};

TEST_P(Unreachable, OneCompileErrorAtTheToken) {
  const Case& c = GetParam();
  Refusal r = single_compile_error(viradedi_derive(TokenStream::from_str(c.input)));
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(r.at, c.at);
}

INSTANTIATE_TEST_SUITE_P(Table, Unreachable, ::testing::ValuesIn(kCases));

// An invisible group, as macro expansion makes around a fragment, that holds
// more than the one type read from it.
TEST(UnreachableInvisibleGroup, LeftoverIsAnUnexpectedToken) {
  std::vector<TokenTree> item = local::lex("struct S { a: X }");
  ASSERT_EQ(item.size(), 3u);
  std::vector<TokenTree> fields = item[2].group().stream().trees();
  ASSERT_EQ(fields.size(), 3u);
  fields[2] = Group(Delimiter::None, TokenStream::from_str("u8 u16"));
  Group body(Delimiter::Brace, TokenStream::from_trees(fields));
  item[2] = body;
  Refusal r = single_compile_error(viradedi_derive(TokenStream::from_trees(item)));
  EXPECT_EQ(r.message, "unexpected token");
  EXPECT_EQ(r.at, "1:3");  // `u16` in the text the group was lexed from
}

}  // namespace
}  // namespace zarn_derive
