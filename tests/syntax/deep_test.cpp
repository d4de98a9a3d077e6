// No input overflows the stack: trees as deep as their input is long are
// printed, walked and rewritten without recursion and released at once, operator chains
// are parsed by iteration, and nesting is refused past a count of levels as
// written or where the stack runs low, at the first token too deep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/local/local.hpp"
#include "syntax/cursor.hpp"
#include "syntax/parser.hpp"
#include "syntax/stack.hpp"
#include "syntax/tree.hpp"
#include "tests/support/deep.hpp"
#include "tests/syntax/exprs_support.hpp"

namespace zarn_derive::syntax {
namespace {

using testing::kChainTerms;
using testing::operator_chain;
using testing::repeat;
using testing::run_on_stack;

constexpr std::size_t kMiB = std::size_t{1} << 20;

Span at(uint32_t column) { return Span::in_source(column, column + 1, 1, column); }

// `x + 'l + 1 + 1 ...` as built by hand, `terms` sums deep; with `parens`,
// every other sum is in parentheses. Sum `i` has its `+` at column `i`, and
// so do the parentheses around it; `x` is at column 0. The walk's two hooks
// are met at the bottom only: `x` is a type path, and `'l` a lifetime.
NodePtr hand_built_chain(std::size_t terms, bool parens) {
  NodePtr e = make_node(NodeKind::TypePath, {Child(Ident("x", at(0)))});
  for (std::size_t i = 1; i <= terms; ++i) {
    auto column = static_cast<uint32_t>(i);
    std::vector<Child> ch{Child(std::move(e)), Child(OpLeaf{"+", {at(column)}})};
    if (i == 1) {
      ch.emplace_back(make_node(NodeKind::Lifetime, {Child(OpLeaf{"'", {at(column)}}), Child(Ident("l", at(column)))}));
    } else {
      ch.emplace_back(Literal::i64_unsuffixed(1));
    }
    e = make_node(NodeKind::ExprBinary, std::move(ch));
    if (parens && i % 2 == 0) {
      e = make_group_node(NodeKind::ExprParen, GroupInfo{Delimiter::Parenthesis, at(column), at(column), at(column)},
                          {Child(std::move(e))});
    }
  }
  return e;
}

std::size_t count(const std::string& text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

// Counts what the walk offers the hooks.
class Counter : public Visitor {
 public:
  void visit_lifetime(const Node& node) override {
    ++lifetimes;
    walk_children(node);
  }
  void visit_type_path(const Node& node) override {
    ++type_paths;
    walk_children(node);
  }
  std::size_t lifetimes = 0, type_paths = 0;
};

// Replaces `'l` by `'m`, and checks that `enter` and `leave` nest.
class Renamer : public Rewriter {
 public:
  NodePtr rewrite_lifetime(NodePtr) override {
    ++renamed;
    return make_node(NodeKind::Lifetime, {Child(OpLeaf{"'", {Span::call_site()}}), Child(Ident("m", Span::call_site()))});
  }
  Step enter(const Node&) override {
    ++depth;
    if (depth > deepest) deepest = depth;
    return Step::Rewrite;
  }
  void leave(const Node&) override { --depth; }
  std::size_t renamed = 0, depth = 0, deepest = 0;
};

class DeepTree : public ::testing::TestWithParam<bool> {};

TEST_P(DeepTree, ChainsPrintWalkRewriteAndTearDown) {
  const std::size_t terms = kChainTerms;
  const bool parens = GetParam();
  {
    // Both trees go when the scope closes.
    TreesScope trees;
    NodePtr chain = hand_built_chain(terms, parens);
    std::vector<TokenTree> printed;
    print_to(*chain, printed);
    ASSERT_EQ(printed.size(), parens ? 1u : 2 * terms + 2);  // `x`, `'`, `l`, `+` and `1`s
    std::string text = local::print(printed);
    EXPECT_EQ(count(text, '+'), terms);
    EXPECT_EQ(count(text, '1'), terms - 1);
    EXPECT_EQ(count(text, '('), parens ? terms / 2 : 0);
    EXPECT_EQ(count(text, ')'), parens ? terms / 2 : 0);
    EXPECT_EQ(text.substr(text.find('x'), 10), "x + 'l + 1");
    // The first and last tree printed: `x` (or the outermost group) and the
    // last `1`, which has the call-site span.
    EXPECT_EQ(first_span(*chain), parens ? at(static_cast<uint32_t>(terms)) : at(0));
    EXPECT_EQ(last_span(*chain), parens ? at(static_cast<uint32_t>(terms)) : Span::call_site());

    Counter counter;
    counter.visit(*chain);
    EXPECT_EQ(counter.lifetimes, 1u);
    EXPECT_EQ(counter.type_paths, 1u);

    Renamer renamer;
    NodePtr renamed = renamer.rewrite(*chain);
    EXPECT_EQ(renamer.renamed, 1u);
    EXPECT_EQ(renamer.depth, 0u);
    // Every sum, the parentheses, and `x` or `'l` at the bottom.
    EXPECT_EQ(renamer.deepest, terms + (parens ? terms / 2 : 0) + 1);
    std::size_t l = text.find("'l");
    EXPECT_EQ(to_tokens(*renamed).to_string(), text.substr(0, l) + "'m" + text.substr(l + 2));
    // Both trees and the printed groups are released here.
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndInParentheses, DeepTree, ::testing::Bool());

TEST(DeepTreeTeardown, SharedPartsMadeBeforeAScopeOutliveIt) {
  NodePtr inner = hand_built_chain(100'000, false);
  {
    TreesScope trees;
    NodePtr chain = make_node(NodeKind::ExprBinary,
                              {Child(inner), Child(OpLeaf{"+", {at(1)}}), Child(Literal::i64_unsuffixed(1))});
    NodePtr copy = Rewriter().rewrite(*chain);
    ASSERT_TRUE(copy->children[0].is_node(NodeKind::ExprBinary));
    EXPECT_NE(copy->children[0].node(), inner);
  }
  EXPECT_EQ(inner->kind, NodeKind::ExprBinary);
  EXPECT_EQ(last_span(*inner), Span::call_site());
  EXPECT_EQ(first_span(*inner), at(0));
  Counter counter;
  counter.visit(*inner);
  EXPECT_EQ(counter.lifetimes, 1u);
}

TEST(DeepParse, OperatorChainsParseByIterationAndPrintBack) {
  TreesScope trees;
  TokenStream input = TokenStream::from_str(operator_chain(kChainTerms));
  std::string expected = exprs_test::token_texts(input);
  ParseResult<NodePtr> r = parse_expr(input);
  ASSERT_TRUE(r.ok()) << r.error().display();
  // Every token back in order (single-character operators print Alone).
  EXPECT_EQ(exprs_test::token_texts(to_tokens(*r.value())), expected);
}

// A shape of nesting: `head`, `levels` times `open`, the leaf, `levels`
// times `close`, `tail`.
struct Shape {
  const char* name;
  const char* head;
  const char* open;
  const char* leaf;
  const char* close;
  const char* tail;
};

std::string nested(const Shape& s, std::size_t levels) {
  return s.head + repeat(s.open, levels) + s.leaf + repeat(s.close, levels) + s.tail;
}

// Field types and array-length expressions as the derive reads them, and a
// few more of the grammar's recursions.
const Shape kShapes[] = {
    {"Option", "struct S<'a> { v: ", "Option<", "&'a u8", ">", " }"},
    {"reference", "struct S<'a> { v: ", "&'a ", "u8", "", " }"},
    {"array", "struct S { v: ", "[", "u8", "; 1]", " }"},
    {"parenthesised type", "struct S { v: ", "(", "u8", ")", " }"},
    {"parenthesised length", "struct S { v: [u8; ", "(", "1", ")", "] }"},
    {"array length", "struct S { v: [u8; ", "[", "1", "][0]", "] }"},
    {"negated length", "struct S { v: [u8; ", "!", "1", "", "] }"},
    {"block length", "struct S { v: [u8; ", "{", "1", "}", "] }"},
    {"call length", "struct S { v: [u8; ", "f(", "1", ")", "] }"},
    {"assignment", "struct S { v: [u8; ", "a = ", "1", "", "] }"},
    {"match arm", "struct S { v: [u8; ", "match x { _ => ", "1", " }", "] }"},
    {"pattern", "struct S { v: [u8; match x { ", "&", "y", "", " => 1 }] }"},
    {"nested module", "struct S { v: [u8; { ", "mod m { ", "", "}", " 1 }] }"},
    {"bound", "struct S<T: ", "Tr<", "u8", ">", "> {}"},
};

// The parse of `text` on a thread with `stack` bytes of stack: "ok" or the
// error's message; `untouched` gets the bytes of stack it never reached.
std::string parse_on(std::size_t stack, const std::string& text, std::size_t& untouched) {
  std::string outcome;
  untouched = run_on_stack(stack, [&] {
    ParseResult<DeriveItem> r = parse_derive_item(TokenStream::from_str(text));
    outcome = r.ok() ? "ok" : r.error().display();
  });
  return outcome;
}

// N of "nesting too deep: more than N levels", or -1.
long refused_after(const std::string& message) {
  long n = -1;
  if (std::sscanf(message.c_str(), "nesting too deep: more than %ld levels", &n) != 1) return -1;
  return message == "nesting too deep: more than " + std::to_string(n) + " levels" ? n : -1;
}

// More levels than the stacks below have room for, at the smallest frames.
constexpr std::size_t kTooMany = 20'000;

class DeepNestingShape : public ::testing::TestWithParam<Shape> {};

TEST_P(DeepNestingShape, AThousandLevelsParse) {
  // Frames are several times as large in sanitized builds: a stack with room
  // for those too.
  std::size_t untouched = 0;
  EXPECT_EQ(parse_on(64 * kMiB, nested(GetParam(), 1000), untouched), "ok");
}

TEST_P(DeepNestingShape, DeeperIsRefusedWhereTheStackRunsLow) {
  std::size_t untouched = 0;
  std::string message = parse_on(kNestingReserve + 2 * kMiB, nested(GetParam(), kTooMany), untouched);
  EXPECT_GT(refused_after(message), 0) << message;
  // What the parse needed past the last level it let in (the rest of that
  // level, the refusal, the unwinding) stays well within the reserve.
  EXPECT_GE(untouched, kNestingReserve / 2);
}

std::string shape_name(const ::testing::TestParamInfo<Shape>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepNestingShape, ::testing::ValuesIn(kShapes), shape_name);

TEST(DeepNesting, MoreStackLetsMoreLevelsIn) {
  for (const Shape& s : {kShapes[0], kShapes[4]}) {
    SCOPED_TRACE(s.name);
    long before = 0;
    for (std::size_t extra : {kMiB / 4, kMiB, 4 * kMiB}) {
      std::size_t untouched = 0;
      long n = refused_after(parse_on(kNestingReserve + extra, nested(s, kTooMany), untouched));
      EXPECT_GT(n, before) << extra;
      before = n;
    }
  }
}

TEST(DeepNesting, TheErrorIsAtTheFirstTokenTooDeep) {
  // Every `&` opens one level: the error is at the one past the last let in.
  std::string where;
  long n = 0;
  run_on_stack(kNestingReserve + kMiB, [&] {
    ParseResult<NodePtr> r = parse_type(TokenStream::from_str(std::string(kTooMany, '&') + "u8"));
    if (r.ok()) return;
    n = refused_after(r.error().display());
    ASSERT_EQ(r.error().entries().size(), 1u);
    Span start = r.error().entries()[0].start;
    where = std::to_string(start.line()) + ":" + std::to_string(start.column());
  });
  ASSERT_GT(n, 0);
  EXPECT_EQ(where, "1:" + std::to_string(n));
}

// The parse of `text` on this thread's deep stack: "ok" or the error's message.
std::string parse_deep(const std::string& text) {
  struct Job {
    TokenStream input;
    std::string outcome;
  } job{TokenStream::from_str(text), {}};
  bool ran = run_on_deep_stack(
      [](void* arg) {
        Job& j = *static_cast<Job*>(arg);
        ParseResult<DeriveItem> r = parse_derive_item(std::move(j.input));
        j.outcome = r.ok() ? "ok" : r.error().display();
      },
      &job);
  return ran ? job.outcome : "no deep stack";
}

// Past the count of levels every shape is refused at the count, on a small
// thread: the deep stack holds that many levels of each, and the count is of
// levels as written (a type or expression inside another), whatever steps the
// grammar takes within one.
TEST_P(DeepNestingShape, PastTheCountIsRefusedAtTheCountOnTheDeepStack) {
  std::string message;
  run_on_stack(kNestingReserve + kMiB, [&] { message = parse_deep(nested(GetParam(), kMaxNesting + 10)); });
  EXPECT_EQ(message, "nesting too deep: more than " + std::to_string(kMaxNesting) + " levels");
}

// Levels as written and where the refusal points, for shapes whose every
// repetition is one level: a field's type is level 1, a length expression in
// it level 2. The error is at the token that opens the first level too many.
TEST(DeepNesting, TheCountIsOfLevelsAsWritten) {
  struct Case {
    const char* head;
    const char* open;
    const char* leaf;
    const char* close;
    const char* tail;
    int head_levels;  // levels the head opens before the first repetition
  };
  const Case cases[] = {
      {"struct S<'a> { v: ", "Option<", "u8", ">", " }", 0},
      {"struct S<'a> { v: ", "(", "u8", ",)", " }", 0},
      {"struct S<'a> { v: ", "&'a ", "u8", "", " }", 0},
      {"struct S<'a> { v: ", "dyn Tr<", "u8", ">", " }", 0},
      {"struct S<'a> { v: ", "<", "u8", " as Tr>::X", " }", 0},
      {"struct S<'a> { v: [u8; ", "f(", "1", ")", "] }", 1},
      {"struct S<'a> { v: [u8; ", "a = ", "1", "", "] }", 1},
      {"struct S<'a> { v: [u8; ", "{ ", "1", " }", "] }", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.open);
    std::string head = k.head;
    std::string text = head + repeat(k.open, kMaxNesting + 10) + k.leaf + repeat(k.close, kMaxNesting + 10) + k.tail;
    std::string message;
    // In-process spans belong to the thread that made them: read there.
    uint32_t start_column = 0;
    run_on_stack(kNestingReserve + kMiB, [&] {
      struct Job {
        TokenStream input;
        std::string message;
        Span start;
      } job{TokenStream::from_str(text), {}, {}};
      ASSERT_TRUE(run_on_deep_stack(
          [](void* arg) {
            Job& j = *static_cast<Job*>(arg);
            ParseResult<DeriveItem> r = parse_derive_item(std::move(j.input));
            if (r.ok()) return;
            j.message = r.error().display();
            j.start = r.error().entries()[0].start;
          },
          &job));
      message = job.message;
      start_column = job.start.column();
    });
    EXPECT_EQ(message, "nesting too deep: more than " + std::to_string(kMaxNesting) + " levels");
    // The repetition that opens level kMaxNesting + 1, counted from 0.
    std::size_t opening = static_cast<std::size_t>(kMaxNesting - k.head_levels);
    EXPECT_EQ(start_column, head.size() + opening * std::string(k.open).size());
  }
}

// A trial that fails deep inside leaves the depth where the trial began: a
// function's parameter is tried as `pattern: type` first, which fails with an
// error at the `fn` inside the innermost of its `&` patterns, then read as a
// type of as many levels. Counted up to the count, both fit; past it the type
// is refused at the count, not earlier.
TEST(DeepNesting, AFailedTrialGivesItsLevelsBack) {
  const std::string head = "struct S { v: [u8; { fn f(";
  const std::string tail = "fn()) {} 1 }] }";
  std::string message;
  run_on_stack(kNestingReserve + kMiB, [&] { message = parse_deep(head + repeat("& ", kMaxNesting - 8) + tail); });
  EXPECT_EQ(message, "ok");
  run_on_stack(kNestingReserve + kMiB, [&] { message = parse_deep(head + repeat("& ", kMaxNesting + 8) + tail); });
  EXPECT_EQ(message, "nesting too deep: more than " + std::to_string(kMaxNesting) + " levels");
}

TEST(DeepStack, RunsOnTheSameThreadWithTheDeepStacksRoomAndComesBack) {
  std::size_t outside = 0, inside = 0, nested_inside = 0, after = 0;
  std::thread::id caller, body;
  run_on_stack(kNestingReserve + kMiB, [&] {
    outside = stack_left();
    caller = std::this_thread::get_id();
    struct Seen {
      std::size_t* inside;
      std::size_t* nested_inside;
      std::thread::id* body;
    } seen{&inside, &nested_inside, &body};
    ASSERT_TRUE(run_on_deep_stack(
        [](void* arg) {
          Seen& s = *static_cast<Seen*>(arg);
          *s.inside = stack_left();
          *s.body = std::this_thread::get_id();
          // Already on the deep stack: runs where it is.
          run_on_deep_stack([](void* a) { *static_cast<std::size_t*>(a) = stack_left(); }, s.nested_inside);
        },
        &seen));
    after = stack_left();
    // And again, as every derive of a compile does on the compiler's thread.
    for (int i = 0; i < 3; ++i) {
      std::size_t again = 0;
      ASSERT_TRUE(run_on_deep_stack([](void* a) { *static_cast<std::size_t*>(a) = stack_left(); }, &again));
      EXPECT_GE(again, kDeepStackSize - 64 * 1024);
    }
    EXPECT_EQ(parse_deep(nested(kShapes[0], kMaxNesting / 4)), "ok");
    EXPECT_EQ(parse_deep(nested(kShapes[0], kMaxNesting / 4)), "ok");
  });
  EXPECT_EQ(caller, body);
  EXPECT_LE(outside, kNestingReserve + kMiB);
  EXPECT_LE(inside, kDeepStackSize);
  EXPECT_GE(inside, kDeepStackSize - 64 * 1024);
  EXPECT_GT(nested_inside, kDeepStackSize - 128 * 1024);
  EXPECT_LE(nested_inside, inside);
  EXPECT_LE(after, kNestingReserve + kMiB);
  EXPECT_GE(after + 64 * 1024, outside);
}

TEST(StackLeft, IsWhatTheThreadHasLeft) {
  std::size_t left = 0;
  run_on_stack(4 * kMiB, [&] { left = stack_left(); });
  EXPECT_LE(left, 4 * kMiB);
  EXPECT_GE(left, 4 * kMiB - 64 * 1024);
}

}  // namespace
}  // namespace zarn_derive::syntax
