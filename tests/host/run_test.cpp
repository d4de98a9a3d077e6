// The run function driven by the fake compiler with a real bridge
// configuration: success and panic replies from each step, the buffers they
// live in, the once-per-process panic hook, the symbol table around an
// invocation, handle accounting, and request counts of a generator-like derive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "host/entry/run.hpp"
#include "host/symbol/symbol.hpp"
#include "host/token/token.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

using testing::Bytes;
using testing::FakeCompiler;
using testing::FStream;
using testing::FTree;
using testing::Outcome;
using testing::Req;
using testing::Wire;

using testing::panic_text;

const FStream kInput = {FTree::ident("struct", 10), FTree::ident("Foo", 11),
                        FTree::group(1, {FTree::ident("a", 12), FTree::punct(':', false, 13),
                                         FTree::ident("u8", 14)},
                                     15)};

TokenStream identity(TokenStream input) { return input; }
TokenStream empty_output(TokenStream) { return TokenStream(); }

class Run : public ::testing::TestWithParam<Wire> {};

INSTANTIATE_TEST_SUITE_P(Both, Run, ::testing::Values(Wire::Flat, Wire::Grouped),
                         testing::wire_name);

TEST_P(Run, ReturningTheInputAnswersWithItsHandle) {
  FakeCompiler fake(GetParam());
  Outcome out = fake.run(&identity, kInput);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.reply, Bytes().u8(0).u8(0).u32(out.output).b);
  EXPECT_EQ(out.output_trees, kInput);
  EXPECT_EQ(fake.total(), 0);  // handing the input back costs no request
  EXPECT_TRUE(out.reply_in_fake_buffer);  // the input buffer carried the reply
  EXPECT_EQ(bridge::state(), bridge::State::NotConnected);
}

TEST_P(Run, AnEmptyOutputAnswersZeroOne) {
  FakeCompiler fake(GetParam());
  Outcome out = fake.run(&empty_output, kInput);
  EXPECT_EQ(out.reply, Bytes().u8(0).u8(1).b);
  EXPECT_EQ(fake.count(Req::Drop), 1);  // the unused input was given back
}

TokenStream build_output(TokenStream input) {
  std::vector<TokenTree> trees = input.into_trees();
  TokenStream inner;
  inner.extend(std::vector<TokenTree>{trees[1]});
  std::vector<TokenTree> out;
  out.push_back(Ident("impl", Span::call_site()));
  out.push_back(Group(Delimiter::Brace, std::move(inner)));
  out.push_back(Literal::string("a\"b"));
  TokenStream result;
  result.extend(std::move(out));
  return result;
}

TEST_P(Run, BuiltOutputArrivesWithTheRightTokensAndSpans) {
  FakeCompiler fake(GetParam());
  Outcome out = fake.run(&build_output, kInput);
  ASSERT_TRUE(out.ok);
  FStream want = {FTree::ident("impl", 2), FTree::group(1, {FTree::ident("Foo", 11)}, 2),
                  FTree::literal(4, "a\\\"b", 2)};
  EXPECT_EQ(out.output_trees, want);
}

TokenStream panics_with_text(TokenStream input) {
  TokenStream keep = input;  // alive while the panic passes
  std::vector<TokenTree> trees = input.trees();
  panic("derive exploded");
}

TEST_P(Run, APanicInTheDeriveIsAnsweredInPluginMemoryAndReleasesEverything) {
  FakeCompiler fake(GetParam());
  Outcome out = fake.run(&panics_with_text, kInput);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.reply, Bytes().u8(1).u8(0).text("derive exploded").b);
  // The bridge was released on the way out, its cached (compiler) buffer
  // through the compiler's drop; the reply was written into the empty plug-in
  // buffer and grown by the plug-in's reserve.
  EXPECT_FALSE(out.reply_in_fake_buffer);
  EXPECT_EQ(fake.drop_calls, 1);
  EXPECT_GE(fake.count(Req::Drop), 1);  // the streams alive at the panic were given back
  EXPECT_EQ(bridge::state(), bridge::State::NotConnected);
}

TEST_P(Run, PayloadsWithoutTextAnswerOneOne) {
  struct Case {
    const char* name;
    DeriveFn derive;
    std::vector<uint8_t> reply;
  };
  const Case cases[] = {
      {"panic without text", +[](TokenStream) -> TokenStream { panic_without_text(); },
       Bytes().u8(1).u8(1).b},
      {"not an exception", +[](TokenStream) -> TokenStream { throw 42; }, Bytes().u8(1).u8(1).b},
      {"a standard exception keeps its text",
       +[](TokenStream) -> TokenStream { throw std::runtime_error("std text"); },
       Bytes().u8(1).u8(0).text("std text").b},
      {"a failure reply without text",
       +[](TokenStream) -> TokenStream { return TokenStream::from_str("x"); },
       Bytes().u8(1).u8(1).b},
  };
  for (const Case& c : cases) {
    FakeCompiler fake(GetParam());
    fake.fail_next(Req::FromStr, std::nullopt);
    EXPECT_EQ(fake.run(c.derive, kInput).reply, c.reply) << c.name;
  }
}

TEST_P(Run, ACompilerFailureReachesTheCompilerWithItsText) {
  FakeCompiler fake(GetParam());
  fake.fail_next(Req::IntoTrees, "compiler said no");
  Outcome out = fake.run(+[](TokenStream in) -> TokenStream {
                           in.into_trees();
                           return TokenStream();
                         },
                         kInput);
  EXPECT_EQ(out.reply, Bytes().u8(1).u8(0).text("compiler said no").b);
}

TEST_P(Run, BadInputBytesAnswerWithAPanicInTheInputBuffer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::string message;
  };
  const Case cases[] = {
      {"no bytes", {}, std::string(bridge::kTruncated)},
      {"15 bytes", Bytes().u32(1).u32(2).u32(3).u8(4).u8(0).u8(0).b,
       std::string(bridge::kTruncated)},
      {"zero handle", Bytes().u32(1).u32(2).u32(3).u32(0).b,
       "called `Option::unwrap()` on a `None` value"},
      {"zero call-site span", Bytes().u32(1).u32(0).u32(3).u32(9).b,
       "called `Option::unwrap()` on a `None` value"},
  };
  for (const Case& c : cases) {
    FakeCompiler fake(GetParam());
    Outcome out = fake.run_raw(&identity, c.input);
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
    EXPECT_TRUE(out.reply_in_fake_buffer) << c.name;
    EXPECT_EQ(fake.total(), 0) << c.name;
  }
}

TEST_P(Run, APanicWhileWritingTheSuccessReplyIsAnsweredInTheTakenBackBuffer) {
  FakeCompiler fake(GetParam());
  fake.fresh_reply_buffers = true;  // the last reply (of the input's drop) is one byte
  fake.throw_in_next_reserve = true;
  Outcome out = fake.run(&empty_output, kInput);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "fake reserve refused");
  EXPECT_TRUE(out.reply_in_fake_buffer);
  EXPECT_EQ(fake.count(Req::Drop), 1);
}

// The fake whose buffers stop growing once `new_output_drop_input` has made its
// output.
FakeCompiler* REFUSING_AFTER_OUTPUT = nullptr;

// Makes its output with a request and gives the input back, so that the last
// reply is the one byte of the drop; then the fake's buffers stop growing.
TokenStream new_output_drop_input(TokenStream input) {
  TokenStream output = TokenStream::from_str("x");
  { TokenStream dropped = std::move(input); }
  if (REFUSING_AFTER_OUTPUT != nullptr) REFUSING_AFTER_OUTPUT->refuse_reserve = true;
  return output;
}

// When the buffer's owner cannot grow it, the run function still answers, and
// gives everything back: the panic reply loses its text first, then its
// buffer, which the fixed two-byte reply of the plug-in replaces.
TEST_P(Run, AReplyBufferThatCannotGrowStillGetsAPanicReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;  // empty: a valid input with kInput
    DeriveFn derive;
    bool reply_in_fake_buffer;
    int drops;  // drop requests
  };
  const Case cases[] = {
      // The input buffer (one byte of room) cannot take even two bytes.
      {"no input bytes", {0}, &identity, false, 0},
      // Fifteen bytes of room: no text, but the two bytes fit.
      {"15 input bytes", Bytes().u32(1).u32(2).u32(3).u8(4).u8(0).u8(0).b, &identity, true, 0},
      // The last reply (the input's drop) is one byte in a buffer that cannot
      // grow to the six of a success reply: the output is given back.
      {"no room for the success reply", {},
       &new_output_drop_input,
       false, 2},
  };
  for (const Case& c : cases) {
    FakeCompiler fake(GetParam());
    fake.fresh_reply_buffers = true;
    fake.refuse_reserve = !c.input.empty();
    REFUSING_AFTER_OUTPUT = &fake;
    std::vector<uint8_t> input = c.input;
    if (input.size() == 1) input.clear();
    Outcome out = c.input.empty() ? fake.run(c.derive, kInput) : fake.run_raw(c.derive, input);
    EXPECT_EQ(out.reply, Bytes().u8(1).u8(1).b) << c.name;
    EXPECT_EQ(out.reply_in_fake_buffer, c.reply_in_fake_buffer) << c.name;
    EXPECT_EQ(fake.count(Req::Drop), c.drops) << c.name;
    REFUSING_AFTER_OUTPUT = nullptr;
    // Every fake buffer was dropped exactly once: the fake's destructor checks.
  }
}

// The buffer returned to the compiler grows through its own reserve function,
// which refuses what it cannot give by handing the buffer back untouched.
TEST_P(Run, TheReturnedBufferGrowsOrRefusesWithoutThrowing) {
  constexpr size_t kLargest = static_cast<size_t>(PTRDIFF_MAX);
  using testing::ReserveProbe;
  struct Case {
    const char* name;
    bool refuse;  // the fake's buffers stop growing after the output is made
    DeriveFn derive;
  };
  const Case cases[] = {
      {"panic reply in plug-in memory", false, &panics_with_text},
      {"fixed panic reply", true, &new_output_drop_input},
  };
  for (const Case& c : cases) {
    FakeCompiler fake(GetParam());
    fake.fresh_reply_buffers = true;
    REFUSING_AFTER_OUTPUT = c.refuse ? &fake : nullptr;
    fake.reserve_probes = {SIZE_MAX, kLargest, kLargest - 64, 100};
    Outcome out = fake.run(c.derive, kInput);
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_FALSE(out.reply_in_fake_buffer) << c.name;
    EXPECT_EQ(out.probes, (std::vector<ReserveProbe>{ReserveProbe::Refused, ReserveProbe::Refused,
                                                      ReserveProbe::Refused, ReserveProbe::Grown}))
        << c.name;
    REFUSING_AFTER_OUTPUT = nullptr;
  }
}

// Kept across the run to be used afterwards.
std::optional<Symbol> saved_symbol;
std::optional<Span> saved_span;

TEST_P(Run, TokenOperationsAfterTheRunPanicAndSymbolsAreInvalidated) {
  FakeCompiler fake(GetParam());
  Symbol before = Symbol::intern("before the run");
  Outcome out = fake.run(+[](TokenStream in) -> TokenStream {
                           saved_symbol = Symbol::intern("inside");
                           saved_span = Span::call_site();
                           return in;
                         },
                         kInput);
  ASSERT_TRUE(out.ok);
  const std::string outside = "procedural macro API is used outside of a procedural macro";
  EXPECT_FALSE(is_available());
  EXPECT_EQ(panic_text([] { client::call_site(); }), outside);
  EXPECT_EQ(panic_text([] { client::from_str("a"); }), outside);
  EXPECT_EQ(panic_text([] { Span::from_compiler(5).located_at(*saved_span); }), outside);
  const std::string freed = "use-after-free of `proc_macro` symbol";
  EXPECT_EQ(panic_text([&] { before.text(); }), freed);
  EXPECT_EQ(panic_text([] { saved_symbol->text(); }), freed);
  // Numbering goes on above every earlier symbol.
  EXPECT_GT(Symbol::intern("inside").id(), saved_symbol->id());
}

std::optional<std::string> other_thread_text;

TEST_P(Run, AnotherThreadRunsNoInvocation) {
  FakeCompiler fake(GetParam());
  Outcome out = fake.run(+[](TokenStream in) -> TokenStream {
                           std::thread t([] {
                             other_thread_text = panic_text([] { client::call_site(); });
                           });
                           t.join();
                           return in;
                         },
                         kInput);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(other_thread_text, "procedural macro API is used outside of a procedural macro");
}

TEST_P(Run, SymbolsOfAnEarlierInvocationAreInvalidInsideTheNextOne) {
  FakeCompiler fake(GetParam());
  saved_symbol = Symbol::intern("earlier");
  Outcome out = fake.run(+[](TokenStream in) -> TokenStream {
                           saved_symbol->text();
                           return in;
                         },
                         kInput);
  EXPECT_EQ(out.message, "use-after-free of `proc_macro` symbol");
}

// ---- request counts of a derive shaped like the generator ----

// Rebuilds a tree the way the generator copies input tokens: a group's trees
// are read by one iteration and its new stream is made by one append.
TokenTree rebuild(TokenTree tree) {
  if (!tree.is_group()) return tree;
  std::vector<TokenTree> inner;
  for (TokenTree& t : tree.group().stream_mut().into_trees()) inner.push_back(rebuild(std::move(t)));
  TokenStream stream;
  stream.extend(std::move(inner));
  Group g(tree.group().delimiter(), std::move(stream));
  g.set_span(tree.group().span());
  return g;
}

TokenStream generator_like(TokenStream input) {
  std::vector<TokenTree> items = input.into_trees();
  // `unsafe impl<'a> zarn::Viradedi<'a> for NAME { type Output = NAME; fn f(self) -> Self { self } }`
  auto id = [](const char* text) { return TokenTree(Ident(text, Span::call_site())); };
  auto p = [](char c, Spacing s = Spacing::Alone) { return TokenTree(Punct(c, s)); };
  std::vector<TokenTree> body;
  body.push_back(id("type"));
  body.push_back(id("Output"));
  body.push_back(p('='));
  body.push_back(items[1]);
  body.push_back(p(';'));
  body.push_back(id("fn"));
  body.push_back(id("f"));
  {
    std::vector<TokenTree> args{id("self")};
    TokenStream s;
    s.extend(std::move(args));
    body.push_back(Group(Delimiter::Parenthesis, std::move(s)));
  }
  body.push_back(p('-', Spacing::Joint));
  body.push_back(p('>'));
  body.push_back(id("Self"));
  {
    std::vector<TokenTree> block{id("self")};
    TokenStream s;
    s.extend(std::move(block));
    body.push_back(Group(Delimiter::Brace, std::move(s)));
  }
  body.push_back(rebuild(std::move(items[2])));  // an input group, rebuilt
  std::vector<TokenTree> out{id("unsafe"), id("impl"), p('<'), p('\'', Spacing::Joint), id("a"),
                             p('>'), id("zarn"), p(':', Spacing::Joint), p(':'), id("Viradedi"),
                             p('<'), p('\'', Spacing::Joint), id("a"), p('>'), id("for"),
                             items[1]};
  TokenStream body_stream;
  body_stream.extend(std::move(body));
  out.push_back(Group(Delimiter::Brace, std::move(body_stream)));
  TokenStream result;
  result.extend(std::move(out));
  return result;
}

TEST_P(Run, RequestCountsOfAGeneratorLikeDerive) {
  FakeCompiler fake(GetParam());
  Outcome out = fake.run(&generator_like, kInput);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(testing::print(out.output_trees),
            "unsafe impl < 'a > zarn :: Viradedi < 'a > for Foo {type Output = Foo ; fn f (self) "
            "-> Self {self} {a : u8}}");
  // One iteration of the input and of the rebuilt group, one append per group
  // made and one for the whole output; nothing copied, nothing released.
  EXPECT_EQ(fake.count(Req::IntoTrees), 2);
  EXPECT_EQ(fake.count(Req::ConcatTrees), 5);
  EXPECT_EQ(fake.total(), 7);
  std::cout << "[ requests ] generator-like derive (" << (GetParam() == Wire::Flat ? "flat" : "grouped")
            << "): " << fake.total() << " total, " << fake.count(Req::IntoTrees) << " into_trees, "
            << fake.count(Req::ConcatTrees) << " concat_trees, " << fake.count(Req::Clone)
            << " clone, " << fake.count(Req::Drop) << " drop\n";
  RecordProperty("requests", fake.total());
}

// ---- the panic hook ----

// Runs two panicking invocations with the given force-show flags in a fresh
// process and exits with 0 when stderr shows exactly the expected texts.
void two_invocations(bool first_flag, bool second_flag, bool expect_shown) {
  ::testing::internal::CaptureStderr();
  {
    FakeCompiler fake(Wire::Flat);
    fake.run(+[](TokenStream) -> TokenStream { panic("first panic"); }, kInput, first_flag);
    fake.run(+[](TokenStream) -> TokenStream { panic("second panic"); }, kInput, second_flag);
    fake.fail_next(Req::IntoTrees, "compiler failure");
    fake.run(+[](TokenStream in) -> TokenStream {
               in.into_trees();
               return TokenStream();
             },
             kInput, second_flag);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  bool first = err.find("first panic") != std::string::npos;
  bool second = err.find("second panic") != std::string::npos;
  bool compiler = err.find("compiler failure") != std::string::npos;
  bool as_expected = first == expect_shown && second == expect_shown && !compiler;
  std::_Exit(as_expected ? 0 : 1);
}

TEST(PanicHook, TheFirstInvocationsForceShowFlagHoldsForTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no hook yet
  EXPECT_EXIT(two_invocations(true, false, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(two_invocations(false, true, false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarn_derive
