// The bridge: the thread's states, the bytes of every request in both
// dialects, failure replies and malformed replies.
#include <gtest/gtest.h>

#include <functional>

#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "host/token/token.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

using testing::Bytes;
using testing::FakeCompiler;
using testing::FStream;
using testing::FTree;
using testing::Req;
using testing::Wire;

using testing::panic_text;

// Expected text when no bridge is connected in the thread.
const std::string kOutside = "procedural macro API is used outside of a procedural macro";
// Expected text when a bridge is connected but a request of its own is still in flight.
const std::string kInUse = "procedural macro API is used while it's already in use: BorrowMutError";

// With no bridge there is nowhere to send a request, so made-up handles such as 1 are enough: the
// panic comes from the state and not from the handle.
TEST(BridgeState, OperationsOutsideAnInvocationPanic) {
  EXPECT_FALSE(is_available());
  EXPECT_EQ(bridge::state(), bridge::State::NotConnected);
  EXPECT_EQ(panic_text([] { client::call_site(); }), kOutside);
  EXPECT_EQ(panic_text([] { client::from_str("a"); }), kOutside);
  EXPECT_EQ(panic_text([] { client::clone(1); }), kOutside);
  EXPECT_EQ(panic_text([] { client::into_trees(1); }), kOutside);
  EXPECT_EQ(panic_text([] { client::span_debug(Span::from_compiler(1)); }), kOutside);
  client::drop(5);  // forgets the handle, never throws
}

// A dispatch that tries another token operation while its request is in flight.
struct Reentrant {
  // Plays the compiler's side of a single request. `env` is the `Reentrant` that the test hands to
  // the bridge, and what the nested calls threw is stored there for the test to check once the
  // outer call has returned.
  static Buffer dispatch(void* env, Buffer request) {
    auto* self = static_cast<Reentrant*>(env);
    EXPECT_EQ(bridge::state(), bridge::State::InUse);
    self->nested = panic_text([] { client::clone(1); });
    self->nested_call_site = panic_text([] { client::call_site(); });
    client::drop(1);  // swallowed: the bridge is busy
    // The request's buffer is used again for the reply: its length goes back to zero, then come
    // result tag 0 for success and the handle 42, which the outer `clone` returns.
    request.len = 0;
    bridge::put_u8(request, 0);
    bridge::put_u32(request, 42);
    return request;
  }
  // Panic texts of the two nested calls. They start empty, and an empty optional never equals the
  // expected text, so the test also fails if dispatch is not reached.
  std::optional<std::string> nested, nested_call_site;
};

// `r` is declared before the bridge because the bridge keeps a pointer to it as the environment of
// its dispatch function. The three numbers are span ids, and the second one is the call site.
TEST(BridgeState, TheBorrowMarkRefusesASecondOperationAndIsFreedAfterwards) {
  Reentrant r;
  bridge::Bridge b(bridge::empty_buffer(), &Reentrant::dispatch, &r, {1, 2, 3});
  {
    // The bridge is connected for this block only; leaving the block puts back the earlier state,
    // here not connected.
    bridge::RestoreOnDrop connect(&b);
    EXPECT_TRUE(is_available());
    EXPECT_EQ(bridge::state(), bridge::State::Connected);
    // Handle 7 belongs to no stream. The dispatch above does not look at it and answers 42
    // whatever it is asked.
    EXPECT_EQ(client::clone(7), 42u);
    EXPECT_EQ(r.nested, kInUse);
    EXPECT_EQ(r.nested_call_site, kInUse);
    // The mark must be free again once the reply has been read, or the next operation would fail
    // as in use.
    EXPECT_EQ(bridge::state(), bridge::State::Connected);
    EXPECT_EQ(client::call_site().compiler_id(), 2u);  // reading leaves the mark free
    EXPECT_EQ(bridge::state(), bridge::State::Connected);
  }
  EXPECT_EQ(bridge::state(), bridge::State::NotConnected);
}

// Connections nest like a stack. The call site is the middle id of each bridge, so it reads 5
// while `inner` is connected and 2 again once `b` has been destroyed.
TEST(BridgeState, ConnectKeepsAndRestoresThePreviousBridge) {
  FakeCompiler fake(Wire::Flat);
  bridge::Bridge outer(fake.make_buffer({}), &FakeCompiler::dispatch, &fake, {1, 2, 3});
  bridge::Bridge inner(fake.make_buffer({}), &FakeCompiler::dispatch, &fake, {4, 5, 6});
  bridge::RestoreOnDrop a(&outer);
  {
    bridge::RestoreOnDrop b(&inner);
    EXPECT_EQ(Span::call_site().compiler_id(), 5u);
  }
  EXPECT_EQ(Span::call_site().compiler_id(), 2u);
}

// The dialect follows the lifetime of the fake: making one selects its dialect, and destroying it
// brings the flat one back. `ResolvedAt` shows the difference, being the two bytes 2 and 12 when
// grouped but the single byte 27 when flat.
TEST(BridgeDialect, FlatUntilADialectIsSelected) {
  EXPECT_EQ(&bridge::dialect(), &bridge::kFlatDialect);
  {
    FakeCompiler fake(Wire::Grouped);
    EXPECT_EQ(&bridge::dialect(), &bridge::kGroupedDialect);
    EXPECT_EQ(bridge::prefix(bridge::Op::ResolvedAt).len, 2);
    EXPECT_EQ(bridge::prefix(bridge::Op::ResolvedAt).bytes[0], 2);
    EXPECT_EQ(bridge::prefix(bridge::Op::ResolvedAt).bytes[1], 12);
  }
  EXPECT_EQ(&bridge::dialect(), &bridge::kFlatDialect);
  {
    FakeCompiler fake(Wire::Flat);
    EXPECT_EQ(bridge::prefix(bridge::Op::ResolvedAt).len, 1);
    EXPECT_EQ(bridge::prefix(bridge::Op::ResolvedAt).bytes[0], 27);
  }
}

// Runs each of its tests once per wire dialect, so expected bytes and texts must hold for both or
// be built from `GetParam()`.
class Dialects : public ::testing::TestWithParam<Wire> {};

INSTANTIATE_TEST_SUITE_P(Both, Dialects, ::testing::Values(Wire::Flat, Wire::Grouped),
                         testing::wire_name);

// Each case performs one operation against the fake, which records the raw requests. The recorded
// bytes must equal the dialect's prefix followed by the case's arguments, so only the prefix may
// differ between the dialects.
TEST_P(Dialects, EveryRequestIsEncodedAsTheProtocolSays) {
  FakeCompiler fake(GetParam());
  struct Case {
    const char* name;
    Req op;
    std::function<void(FakeCompiler&)> run;
    // Called after `run`, since the handles it writes are known only once `run` has made the
    // streams.
    std::function<Bytes(FakeCompiler&)> args;  // after the prefix
  };
  // Shared by the closures, which capture them by reference: `run` sets them and `args` of the
  // same case reads them. They keep old values from case to case, so a case must set what it uses.
  uint32_t h1 = 0, h2 = 0;
  // An optional value is written as 0 and the value, or as 1 alone when absent. Two cases reach
  // their request indirectly: `located_at` on span 5 with span 6 is sent as `ResolvedAt` with the
  // spans swapped, 6 then 5, and making an identifier with non-ASCII letters sends `CheckIdent`.
  const Case cases[] = {
      {"concat_streams without base", Req::ConcatStreams,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         h2 = f.add_stream({FTree::ident("b", 2)});
         // This stream is empty and has no handle to serve as base, so the request starts with 1
         // and lists both handles after the count 2.
         TokenStream s;
         std::vector<TokenStream> more;
         more.push_back(TokenStream::from_handle(h1));
         more.push_back(TokenStream::from_handle(h2));
         s.extend_streams(std::move(more));
       },
       [&](FakeCompiler&) { return Bytes().u8(1).size(2).u32(h1).u32(h2); }},
      {"concat_streams with base", Req::ConcatStreams,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         h2 = f.add_stream({FTree::ident("b", 2)});
         // Here the stream already has a handle. It becomes the base, written as 0 and `h1`, and
         // only `h2` is counted in the list.
         TokenStream s = TokenStream::from_handle(h1);
         s.extend(TokenStream::from_handle(h2));
       },
       [&](FakeCompiler&) { return Bytes().u8(0).u32(h1).size(1).u32(h2); }},
      {"drop", Req::Drop,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({});
         // The temporary is destroyed at the end of this statement, and that sends the drop.
         TokenStream::from_handle(h1);
       },
       [&](FakeCompiler&) { return Bytes().u32(h1); }},
      {"clone", Req::Clone,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         // `clone` yields a second handle, so both the copy and the original have to be dropped
         // for the count of live streams to return to zero.
         client::drop(client::clone(h1));
         client::drop(h1);
       },
       [&](FakeCompiler&) { return Bytes().u32(h1); }},
      {"from_str", Req::FromStr, [&](FakeCompiler&) { TokenStream::from_str("a + 1"); },
       [&](FakeCompiler&) { return Bytes().text("a + 1"); }},
      {"to_string", Req::ToString,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         EXPECT_EQ(TokenStream::from_handle(h1).to_string(), "a");
       },
       [&](FakeCompiler&) { return Bytes().u32(h1); }},
      {"from_tree punct", Req::FromTree,
       [&](FakeCompiler&) { TokenStream s(Punct::with_span('+', Spacing::Joint, Span::from_compiler(9))); },
       [&](FakeCompiler&) { return Bytes().u8(1).u8('+').u8(1).u32(9); }},
      {"from_tree group", Req::FromTree,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         Group g(Delimiter::Bracket, TokenStream::from_handle(h1));
         // Three different ids, so that a swapped order of the open, close and entire spans would
         // show in the bytes. The group's stream is written before them as 0 and its handle, after
         // delimiter 2.
         g.set_spans(Span::from_compiler(4), Span::from_compiler(5), Span::from_compiler(6));
         TokenStream s(std::move(g));
       },
       [&](FakeCompiler&) { return Bytes().u8(0).u8(2).u8(0).u32(h1).u32(4).u32(5).u32(6); }},
      {"from_tree empty group", Req::FromTree,
       [&](FakeCompiler&) { TokenStream s(Group(Delimiter::None, TokenStream())); },
       [&](FakeCompiler&) { return Bytes().u8(0).u8(3).u8(1).u32(2).u32(2).u32(2); }},
      {"concat_trees", Req::ConcatTrees,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         TokenStream s = TokenStream::from_handle(h1);
         std::vector<TokenTree> trees;
         trees.push_back(Ident::new_raw("fn", Span::from_compiler(7)));
         // The quote is escaped when the literal is made, so the text sent has three characters:
         // `q`, a backslash and the quote. It has no suffix, hence the 1, and it takes the call
         // site's span, 2.
         trees.push_back(Literal::string("q\""));
         // A raw string carries one byte more than other literals: after kind 5 comes its number
         // of hashes, 2. The suffix `x` is present, so it is written as 0 and its text.
         trees.push_back(Literal(LitKind::StrRaw, 2, Symbol::intern("r"), Symbol::intern("x"),
                                 Span::from_compiler(8)));
         s.extend(std::move(trees));
       },
       [&](FakeCompiler&) {
         return Bytes()
             .u8(0).u32(h1).size(3)
             .u8(2).text("fn").u8(1).u32(7)
             .u8(3).u8(4).text("q\\\"").u8(1).u32(2)
             .u8(3).u8(5).u8(2).text("r").u8(0).text("x").u32(8);
       }},
      {"into_trees", Req::IntoTrees,
       [&](FakeCompiler& f) {
         h1 = f.add_stream({FTree::ident("a", 2)});
         TokenStream::from_handle(h1).into_trees();
       },
       [&](FakeCompiler&) { return Bytes().u32(h1); }},
      {"span_debug", Req::SpanDebug,
       [&](FakeCompiler&) { EXPECT_EQ(client::span_debug(Span::from_compiler(77)), "#77 bytes(0..0)"); },
       [&](FakeCompiler&) { return Bytes().u32(77); }},
      {"resolved_at", Req::ResolvedAt,
       [&](FakeCompiler&) { Span::from_compiler(5).located_at(Span::from_compiler(6)); },
       [&](FakeCompiler&) { return Bytes().u32(6).u32(5); }},
      {"check_ident", Req::CheckIdent, [&](FakeCompiler&) { Ident("\xC3\xA9t\xC3\xA9", Span::from_compiler(3)); },
       [&](FakeCompiler&) { return Bytes().text("\xC3\xA9t\xC3\xA9"); }},
      {"Literal::from_str", Req::LiteralFromStr, [&](FakeCompiler&) { Literal::from_str("7u8"); },
       [&](FakeCompiler&) { return Bytes().text("7u8"); }},
  };
  for (const Case& c : cases) {
    // Forgets the requests of the case before. Otherwise the search below would stop at an older
    // request of the same kind, as both `concat_streams` cases show.
    fake.reset_counts();
    {
      // The session covers the run alone. Streams destroyed in it can still send their drops, and
      // when it has ended the record is complete.
      FakeCompiler::Session session(fake);
      c.run(fake);
    }
    ASSERT_GE(fake.requests().size(), 1u) << c.name;
    // The request of interest is the first one of its kind.
    std::vector<uint8_t> want = Bytes().prefix(GetParam(), c.op).b;
    std::vector<uint8_t> args = c.args(fake).b;
    want.insert(want.end(), args.begin(), args.end());
    bool found = false;
    for (const auto& r : fake.requests()) {
      // In the flat dialect one byte names the operation. In the grouped one the first byte is
      // shared by several operations, so the second has to match too.
      if (r.size() >= 1 && r[0] == want[0] && (GetParam() == Wire::Flat || r[1] == want[1])) {
        EXPECT_EQ(r, want) << c.name;
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << c.name;
    // Each stream that the case made must have been consumed by a request or dropped by now; a
    // handle lost on the way would be counted here.
    EXPECT_EQ(fake.live_count(), 0u) << c.name;
  }
}

// Spells the bytes out by hand, without the `prefix` helper that the table relies on, so a mistake
// in that helper cannot hide.
TEST(BridgeBytes, GroupedConcatStreamsWithoutBaseIsOneEightOneSizeTwoHandles) {
  FakeCompiler fake(Wire::Grouped);
  uint32_t a = fake.add_stream({FTree::ident("a", 2)});
  uint32_t b = fake.add_stream({FTree::ident("b", 2)});
  {
    FakeCompiler::Session session(fake);
    std::vector<uint32_t> handles{a, b};
    // A base of 0 means that there is none. The resulting handle is dropped at once, which makes
    // exactly two requests, the concatenation first.
    client::drop(client::concat_streams(0, handles));
  }
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[0], Bytes().u8(1).u8(8).u8(1).size(2).u32(a).u32(b).b);
}

TEST(BridgeBytes, FlatConcatStreamsWithoutBaseIsThirteenOneSizeTwoHandles) {
  FakeCompiler fake(Wire::Flat);
  uint32_t a = fake.add_stream({FTree::ident("a", 2)});
  uint32_t b = fake.add_stream({FTree::ident("b", 2)});
  {
    FakeCompiler::Session session(fake);
    std::vector<uint32_t> handles{a, b};
    client::drop(client::concat_streams(0, handles));
  }
  EXPECT_EQ(fake.requests()[0], Bytes().u8(13).u8(1).size(2).u32(a).u32(b).b);
}

// A failure reply has to do two things: raise a panic on the plug-in's side and leave the bridge
// connected and free. The last lines prove the second by sending ordinary requests after two
// failures.
TEST_P(Dialects, FailureRepliesBecomePanicsAndFreeTheBridge) {
  FakeCompiler fake(GetParam());
  FakeCompiler::Session session(fake);
  fake.fail_next(Req::FromStr, "boom");
  EXPECT_EQ(panic_text([] { TokenStream::from_str("a"); }), "boom");
  EXPECT_EQ(bridge::state(), bridge::State::Connected);
  // No operation and no message: the next request fails whatever it is, and its reply carries no
  // text. The exception is caught by type here so that the absence of a message can be checked.
  fake.fail_next(std::nullopt, std::nullopt);
  try {
    TokenStream::from_str("a");
    ADD_FAILURE() << "no panic";
  } catch (const bridge::CompilerPanic& p) {
    EXPECT_FALSE(p.message().has_value());
  }
  // The bridge still works.
  TokenStream s = TokenStream::from_str("x");
  EXPECT_EQ(s.to_string(), "x");
}

TEST_P(Dialects, MalformedRepliesPanicWithTheDecodingTexts) {
  // Three ways to fail: a tag or flag outside its range is unreachable code, a zero where a handle
  // or span must be non-zero is an unwrapped `None`, and reading past the end is a truncated
  // reply.
  const std::string unreachable = "internal error: entered unreachable code";
  const std::string none = "called `Option::unwrap()` on a `None` value";
  const std::string truncated = std::string(bridge::kTruncated);
  struct Case {
    const char* name;
    Req op;
    // The whole reply, beginning with the result tag: 0 for success, 1 for failure.
    std::vector<uint8_t> reply;
    std::string expected;
  };
  // The cases stop at different depths. `count past reply` promises 1000 trees but holds one more
  // byte, so decoding runs out inside the first tree. In the text cases 0xFF can never be UTF-8,
  // which gives `Some(1)`, while 0xC3 at the end merely starts a longer sequence, which gives
  // `None`.
  const Case cases[] = {
      {"empty reply", Req::Clone, {}, truncated},
      {"result tag 2", Req::Clone, Bytes().u8(2).b, unreachable},
      {"failure message tag 3", Req::Clone, Bytes().u8(1).u8(3).b, unreachable},
      {"truncated handle", Req::Clone, Bytes().u8(0).u8(5).u8(0).b, truncated},
      {"zero handle", Req::Clone, Bytes().u8(0).u32(0).b, none},
      {"bad UTF-8 text", Req::ToString, Bytes().u8(0).text("a\xFF").b,
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 1, error_len: "
       "Some(1) }"},
      {"zero span", Req::ResolvedAt, Bytes().u8(0).u32(0).b, none},
      {"tree tag 4", Req::IntoTrees, Bytes().u8(0).size(1).u8(4).b, unreachable},
      {"delimiter 4", Req::IntoTrees, Bytes().u8(0).size(1).u8(0).u8(4).u8(1).u32(1).u32(1).u32(1).b,
       unreachable},
      {"group option 2", Req::IntoTrees, Bytes().u8(0).size(1).u8(0).u8(0).u8(2).b, unreachable},
      {"literal kind 11", Req::IntoTrees, Bytes().u8(0).size(1).u8(3).u8(11).b, unreachable},
      {"joint flag 2", Req::IntoTrees, Bytes().u8(0).size(1).u8(1).u8('+').u8(2).u32(1).b,
       unreachable},
      {"ident span 0", Req::IntoTrees, Bytes().u8(0).size(1).u8(2).text("a").u8(0).u32(0).b, none},
      {"count past reply", Req::IntoTrees, Bytes().u8(0).size(1000).u8(1).b, truncated},
      {"tree cut short", Req::IntoTrees, Bytes().u8(0).size(1).u8(2).text("abc").b, truncated},
      // Trees with more of the reply after them (read in place after one
      // length check): the same checks in the same order.
      {"delimiter 4, a tree after", Req::IntoTrees,
       Bytes().u8(0).size(2).u8(0).u8(4).u8(1).u32(1).u32(1).u32(1).u8(1).u8('+').u8(1).u32(1).b,
       unreachable},
      {"group option 2, a tree after", Req::IntoTrees,
       Bytes().u8(0).size(2).u8(0).u8(0).u8(2).u32(1).u32(1).u32(1).u8(1).u8('+').u8(1).u32(1).b,
       unreachable},
      {"group stream 0", Req::IntoTrees, Bytes().u8(0).size(1).u8(0).u8(0).u8(0).u32(0).u32(1).u32(1).u32(1).b,
       none},
      {"group close span 0", Req::IntoTrees,
       Bytes().u8(0).size(1).u8(0).u8(1).u8(1).u32(1).u32(0).u32(1).u8(1).u8('+').u8(1).u32(1).b, none},
      {"joint flag 2, a tree after", Req::IntoTrees,
       Bytes().u8(0).size(2).u8(1).u8('+').u8(2).u32(1).u8(1).u8('+').u8(1).u32(1).b, unreachable},
      {"raw flag 2", Req::IntoTrees, Bytes().u8(0).size(1).u8(2).text("a").u8(2).u32(1).b, unreachable},
      {"bad UTF-8 identifier", Req::IntoTrees, Bytes().u8(0).size(1).u8(2).text("ab\xC3").u8(0).u32(1).b,
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 2, error_len: None }"},
      {"identifier text past reply", Req::IntoTrees,
       Bytes().u8(0).size(1).u8(2).size(7).u8('a').u8(0).u32(1).b, truncated},
      {"punctuation `a`", Req::IntoTrees, Bytes().u8(0).size(1).u8(1).u8('a').u8(1).u32(1).b,
       "unsupported character `'a'`"},
      // The character is refused once every tree decoded, as it was when
      // values were made after the decoding.
      {"punctuation `a`, then a tree cut short", Req::IntoTrees,
       Bytes().u8(0).size(2).u8(1).u8('a').u8(1).u32(1).u8(2).text("abc").b, truncated},
      {"punctuation `(`, then `a`", Req::IntoTrees,
       Bytes().u8(0).size(2).u8(1).u8('(').u8(1).u32(1).u8(1).u8('a').u8(1).u32(1).b,
       "unsupported character `'('`"},
      {"identifier check tag 2", Req::CheckIdent, Bytes().u8(0).u8(2).b, unreachable},
  };
  for (const Case& c : cases) {
    FakeCompiler fake(GetParam());
    {
      FakeCompiler::Session session(fake);
      // The prepared reply is tied to the operation under test, so the drop that tidies up
      // afterwards still gets the fake's normal answer.
      fake.reply_next(c.op, c.reply);
      // A real stream, although the reply is prepared, because the handle is dropped below and the
      // fake has to know it.
      uint32_t h = fake.add_stream({FTree::ident("a", 2)});
      std::optional<std::string> text = panic_text([&] {
        switch (c.op) {
          case Req::Clone: client::clone(h); break;
          case Req::ToString: client::to_string(h); break;
          case Req::ResolvedAt: client::resolved_at(Span::from_compiler(1), Span::from_compiler(2)); break;
          case Req::IntoTrees: {
            // `into_trees` takes the handle over even when decoding its reply fails. Setting `h`
            // to zero first, before the call can throw, keeps the code below from dropping it a
            // second time.
            uint32_t consumed = std::exchange(h, 0);
            client::into_trees(consumed);
            break;
          }
          case Req::CheckIdent: client::check_ident("\xC3\xA9"); break;
          default: break;
        }
      });
      EXPECT_EQ(text, c.expected) << c.name;
      // A panic while decoding must free the bridge as well; the drop that follows relies on it.
      EXPECT_EQ(bridge::state(), bridge::State::Connected) << c.name;
      if (h != 0) client::drop(h);
    }
  }
}

// A reply whose first tree is a group with a stream and whose second fails:
// the group's stream is given back, whichever way the second fails.
TEST_P(Dialects, AFailingTreeLaterInAReplyStillGivesEarlierHandlesBack) {
  struct Case {
    const char* name;
    // Only the bytes of the second tree; the result tag, the count and the first tree are put in
    // front of them below.
    std::vector<uint8_t> second_tree;
    const char* expected;
  };
  const Case cases[] = {
      {"a malformed tree tag", Bytes().u8(9).b, "internal error: entered unreachable code"},
      {"a refused punctuation character", Bytes().u8(1).u8('a').u8(1).u32(1).b,
       "unsupported character `'a'`"},
  };
  for (const Case& c : cases) {
    FakeCompiler fake(GetParam());
    FakeCompiler::Session session(fake);
    // `inner` travels inside the reply as the group's stream, while `h` is the stream being taken
    // apart.
    uint32_t inner = fake.add_stream({FTree::ident("x", 2)});
    uint32_t h = fake.add_stream({});
    // Success, a count of two, then a group: tag 0, delimiter 0, a stream that is present, its
    // handle and three non-zero spans. This tree decodes well, so the client already owns `inner`
    // when the second one fails.
    std::vector<uint8_t> reply =
        Bytes().u8(0).size(2).u8(0).u8(0).u8(0).u32(inner).u32(1).u32(1).u32(1).b;
    reply.insert(reply.end(), c.second_tree.begin(), c.second_tree.end());
    fake.reply_next(Req::IntoTrees, reply);
    EXPECT_EQ(panic_text([&] { client::into_trees(h); }), c.expected) << c.name;
    EXPECT_FALSE(fake.live(inner)) << c.name;  // released
    // The single drop is the one for `inner`. `h` was consumed by the request itself and must not
    // be dropped too.
    EXPECT_EQ(fake.count(Req::Drop), 1) << c.name;
  }
}

// The 200-byte text makes the buffer grow. The later texts of 150 bytes fit in what it grew to, so
// one more call to reserve would mean that the buffer had been replaced or had lost its capacity
// between requests.
TEST_P(Dialects, TheCachedBufferIsReusedAndKeepsItsCapacity) {
  FakeCompiler fake(GetParam());
  FakeCompiler::Session session(fake);
  TokenStream big = TokenStream::from_str(std::string(200, 'a'));
  int reserves = fake.reserve_calls;
  EXPECT_GT(reserves, 0);  // grown through the fake's own reserve
  for (int i = 0; i < 5; ++i) TokenStream::from_str(std::string(150, 'b'));
  EXPECT_EQ(fake.reserve_calls, reserves);
  EXPECT_EQ(fake.drop_calls, 0);  // the compiler's buffer was never released meanwhile
}

// The spans are checked while the request is being built, so a bad one stops the call before
// dispatch and no `ConcatTrees` is recorded.
TEST(BridgeSpans, ASpanThatIsNotTheCompilersIsRefusedBeforeAnythingIsSent) {
  FakeCompiler fake(Wire::Flat);
  FakeCompiler::Session session(fake);
  uint32_t h = fake.add_stream({FTree::ident("a", 2)});
  TokenStream s = TokenStream::from_handle(h);
  std::vector<TokenTree> trees;
  // A default span carries no id from the compiler, unlike those made with `from_compiler`.
  trees.push_back(Punct::with_span('+', Spacing::Alone, Span()));
  EXPECT_EQ(panic_text([&] { s.extend(std::move(trees)); }),
            "token span was not made by the compiler of this invocation");
  EXPECT_EQ(fake.count(Req::ConcatTrees), 0);
  EXPECT_FALSE(fake.live(h));  // the base taken out for the request was given back
  // `s` is still in scope here, so this drop came from the abandoned request and not from the
  // destructor of `s`.
  EXPECT_EQ(fake.count(Req::Drop), 1);
}

}  // namespace
}  // namespace zarn_derive
