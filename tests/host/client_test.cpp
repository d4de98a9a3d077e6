// The compiler-backed token model over the fake compiler: decoding and
// encoding of trees, the fewest requests for appends and iteration, handle
// ownership, and the replies that differ between dialects.
#include <gtest/gtest.h>

#include <functional>

#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "host/token/token.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

using testing::FakeCompiler;
using testing::FStream;
using testing::FTree;
using testing::Req;
using testing::Wire;

using testing::panic_text;

// Fixture that runs a case once per wire format against a fake of its own. The session is declared
// after the fake because its constructor takes the fake and allocates a buffer from it. Streams
// local to a test body are gone before TearDown runs, so their release requests still find a
// connection. TearDown then ends the session, and the fake's destructor comes last and reports
// handles or buffers that were not given back, so a leak fails a test that checks nothing about
// leaks.
class Client : public ::testing::TestWithParam<Wire> {
 protected:
  FakeCompiler fake{GetParam()};
  std::optional<FakeCompiler::Session> session{std::in_place, fake};
  void TearDown() override { session.reset(); }
};

// A case whose expectation depends on the wire format asks GetParam(); the others must hold for
// both values.
INSTANTIATE_TEST_SUITE_P(Both, Client, ::testing::Values(Wire::Flat, Wire::Grouped),
                         testing::wire_name);

// The spans in the input are all different, so a decoder that swaps two span fields, such as a
// group's open and close, fails here.
TEST_P(Client, IterationDecodesEveryTreeKind) {
  FTree group = FTree::group(1, {FTree::ident("inner", 21)}, 0);
  group.open = 11;
  group.close = 12;
  group.span = 13;
  uint32_t h = fake.add_stream({
      group,
      FTree::punct('+', true, 14),
      FTree::punct('=', false, 15),
      FTree::ident("match", 16, true),
      FTree::literal(2, "5", 17, std::string("u8")),
      FTree::literal(7, "b\\", 18, std::nullopt, 3),
  });
  // The temporary is the sole owner of `h`, which is why the counts below expect one IntoTrees and
  // no Clone.
  std::vector<TokenTree> trees = TokenStream::from_handle(h).into_trees();
  ASSERT_EQ(trees.size(), 6u);
  EXPECT_EQ(fake.count(Req::IntoTrees), 1);
  EXPECT_EQ(fake.count(Req::Clone), 0);  // an unshared stream is consumed, not copied

  const Group& g = trees[0].group();
  EXPECT_EQ(g.delimiter(), Delimiter::Brace);
  EXPECT_EQ(g.span_open().compiler_id(), 11u);
  EXPECT_EQ(g.span_close().compiler_id(), 12u);
  EXPECT_EQ(g.span().compiler_id(), 13u);
  EXPECT_EQ(g.stream().to_string(), "inner");
  EXPECT_EQ(trees[1].punct().as_char(), '+');
  EXPECT_EQ(trees[1].punct().spacing(), Spacing::Joint);
  EXPECT_EQ(trees[1].span().compiler_id(), 14u);
  EXPECT_EQ(trees[2].punct().spacing(), Spacing::Alone);
  EXPECT_EQ(trees[3].ident().text(), "match");
  EXPECT_TRUE(trees[3].ident().is_raw());
  EXPECT_EQ(trees[3].to_string(), "r#match");
  EXPECT_EQ(trees[4].literal().kind(), LitKind::Integer);
  EXPECT_EQ(trees[4].literal().text(), "5");
  EXPECT_EQ(trees[4].literal().suffix(), "u8");
  EXPECT_EQ(trees[4].to_string(), "5u8");
  EXPECT_EQ(trees[5].literal().kind(), LitKind::ByteStrRaw);
  EXPECT_EQ(trees[5].literal().hashes(), 3);
  EXPECT_EQ(trees[5].to_string(), "br###\"b\\\"###");
  EXPECT_EQ(trees[5].span().compiler_id(), 18u);
}

// With this switch the fake writes the byte for "absent" in place of a group's inner handle. The
// decoder must turn that into an empty stream and not read the next four bytes, which are the
// opening span, as a handle.
TEST_P(Client, AGroupWithoutAStreamDecodesToAnEmptyInnerStream) {
  fake.empty_groups_without_stream = true;
  uint32_t h = fake.add_stream({FTree::group(0, {}, 5)});
  std::vector<TokenTree> trees = TokenStream::from_handle(h).into_trees();
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_TRUE(trees[0].group().stream_ref().is_empty());
  // Counts restart here so that the zero below covers just the reading of the inner stream, not
  // the IntoTrees that produced the group.
  fake.reset_counts();
  EXPECT_TRUE(trees[0].group().stream().into_trees().empty());
  EXPECT_EQ(fake.total(), 0);
}

// Decodes a stream, adds two trees made on the plug-in's side and sends all four back. The result
// must equal the original trees field by field, with the decoded spans 7, 8 and 9 unchanged.
TEST_P(Client, TreesSentBackArriveAsTheyWereWithTheirGroupStreams) {
  uint32_t h = fake.add_stream({FTree::group(2, {FTree::ident("x", 7)}, 8),
                                FTree::literal(5, "raw", 9, std::nullopt, 2)});
  std::vector<TokenTree> trees = TokenStream::from_handle(h).into_trees();
  trees.push_back(Ident("y", Span::call_site()));
  trees.push_back(Literal::i64_unsuffixed(-12));
  fake.reset_counts();
  TokenStream out;
  out.extend(std::move(trees));
  EXPECT_EQ(fake.count(Req::ConcatTrees), 1);
  EXPECT_EQ(fake.total(), 1);  // the group's unshared stream travels without a copy
  // The two added trees carry span 2, the fake's call site. The negative number travels as one
  // integer literal with the text "-12", not as a minus sign followed by a literal.
  FStream want = {FTree::group(2, {FTree::ident("x", 7)}, 8),
                  FTree::literal(5, "raw", 9, std::nullopt, 2), FTree::ident("y", 2),
                  FTree::literal(2, "-12", 2)};
  EXPECT_EQ(fake.stream(out.borrow_handle()), want);
}

// Sending a group gives its inner handle away, since the fake consumes it in FromTree. While
// another owner shares that handle, a clone must be sent in its place, or the owner left behind
// would name a released stream.
TEST_P(Client, ASharedGroupStreamIsCopiedOnceWhenSent) {
  uint32_t h = fake.add_stream({FTree::group(0, {FTree::ident("x", 7)}, 8)});
  std::vector<TokenTree> trees = TokenStream::from_handle(h).into_trees();
  Group kept = trees[0].group();  // shares the inner stream
  fake.reset_counts();
  // An lvalue is passed, so `trees[0]` keeps its share of the inner stream as well as `kept`;
  // still just one clone is needed.
  TokenStream one(trees[0]);
  EXPECT_EQ(fake.count(Req::Clone), 1);
  EXPECT_EQ(fake.count(Req::FromTree), 1);
  EXPECT_EQ(kept.stream().to_string(), "x");  // the kept copy still owns its stream
}

TEST_P(Client, AppendsAndIterationSendTheFewestRequests) {
  TokenStream empty;
  uint32_t h = fake.add_stream({FTree::ident("a", 2)});
  TokenStream s = TokenStream::from_handle(h);
  fake.reset_counts();

  s.extend(std::vector<TokenTree>{});  // no trees
  s.extend(TokenStream());             // an empty stream
  s.extend_streams({TokenStream(), TokenStream()});
  EXPECT_TRUE(empty.into_trees().empty());  // iterating the empty stream
  EXPECT_TRUE(empty.trees().empty());
  EXPECT_EQ(empty.to_string(), "");
  EXPECT_EQ(fake.total(), 0);

  TokenStream target;
  // Moving leaves one owner of `h`, so the handle itself can change hands and the equality below
  // holds without a request.
  target.extend(std::move(s));  // one stream into an empty one: taken over
  EXPECT_EQ(fake.total(), 0);
  EXPECT_EQ(target.borrow_handle(), h);

  uint32_t h2 = fake.add_stream({FTree::ident("b", 2)});
  uint32_t h3 = fake.add_stream({FTree::ident("c", 2)});
  std::vector<TokenStream> more;  // moved in: a braced list would copy (and so clone) them
  more.push_back(TokenStream::from_handle(h2));
  more.push_back(TokenStream());
  more.push_back(TokenStream::from_handle(h3));
  // The target's own handle goes along as the base of the request and is consumed with the others,
  // which is why `h` is dead at the end. The counts were last reset before the empty appends, so
  // the total of 1 covers everything since then.
  target.extend_streams(std::move(more));
  EXPECT_EQ(fake.count(Req::ConcatStreams), 1);  // all streams of one append in one request
  EXPECT_EQ(fake.total(), 1);
  EXPECT_EQ(target.to_string(), "a b c");
  EXPECT_FALSE(fake.live(h));
}

// Follows one handle through three iterations. `trees()` keeps the stream and so works on a clone;
// `copy.into_trees()` needs a second clone because `s` still shares the handle; after that `s` is
// the last owner and `h` itself is consumed, leaving the clone count at 2.
TEST_P(Client, CopiesShareAHandleUntilOneIsConsumed) {
  uint32_t h = fake.add_stream({FTree::ident("a", 2), FTree::ident("b", 2)});
  TokenStream s = TokenStream::from_handle(h);
  TokenStream copy = s;
  fake.reset_counts();
  EXPECT_EQ(copy.trees().size(), 2u);  // a copy request, then iteration of the copy
  EXPECT_EQ(fake.count(Req::Clone), 1);
  EXPECT_EQ(fake.count(Req::IntoTrees), 1);
  EXPECT_EQ(s.borrow_handle(), h);
  EXPECT_EQ(copy.into_trees().size(), 2u);  // still shared with `s`: copied again
  EXPECT_EQ(fake.count(Req::Clone), 2);
  EXPECT_EQ(s.into_trees().size(), 2u);  // the last owner consumes without a copy
  EXPECT_EQ(fake.count(Req::Clone), 2);
  EXPECT_FALSE(fake.live(h));
}

// The inner stream is cloned because `trees[0]` must stay usable. FromTree consumes that clone
// inside the new one-tree stream, so one Drop, for the new stream, is enough to release
// everything: four requests in all.
TEST_P(Client, PrintingAGroupCopiesItIntoAOneTreeStreamAndReleasesIt) {
  uint32_t h = fake.add_stream({FTree::group(0, {FTree::ident("x", 7)}, 8)});
  std::vector<TokenTree> trees = TokenStream::from_handle(h).into_trees();
  fake.reset_counts();
  EXPECT_EQ(trees[0].to_string(), "(x)");
  EXPECT_EQ(fake.count(Req::Clone), 1);
  EXPECT_EQ(fake.count(Req::FromTree), 1);
  EXPECT_EQ(fake.count(Req::ToString), 1);
  EXPECT_EQ(fake.count(Req::Drop), 1);
  EXPECT_EQ(fake.total(), 4);
}

// The stream's destructor runs while the panic unwinds, so the bridge must still accept a Drop
// request at that moment.
TEST_P(Client, StreamsAreReleasedWhenAPanicPasses) {
  uint32_t h = fake.add_stream({FTree::ident("a", 2)});
  EXPECT_EQ(panic_text([&] {
              TokenStream s = TokenStream::from_handle(h);
              panic("boom");
            }),
            "boom");
  EXPECT_FALSE(fake.live(h));
  EXPECT_EQ(fake.count(Req::Drop), 1);
}

TEST_P(Client, FromStrRepliesInTheDialectsShape) {
  // Four trees: `fn`, `f`, the empty parentheses and the empty braces, each pair being one group.
  TokenStream s = TokenStream::from_str("fn f ( ) { }");
  EXPECT_EQ(fake.stream(s.borrow_handle()).size(), 4u);
  // An unterminated string: the compiler reports it itself and fails without text.
  EXPECT_EQ(panic_text([] { TokenStream::from_str("\"abc"); }), "<no text>");
  // Another lexer error: flat answers with an error result, grouped fails.
  try {
    // The closing parenthesis has no opening partner. Flat throws a LexError from an error result,
    // grouped a Panic from a failure reply, so the handler that runs must agree with the
    // parameter.
    TokenStream::from_str("a )");
    ADD_FAILURE() << "accepted";
  } catch (const LexError& e) {
    EXPECT_EQ(GetParam(), Wire::Flat);
    EXPECT_EQ(e.detail(), "unexpected closing delimiter: `)`");
    EXPECT_FALSE(e.has_position());  // the compiler gives no position
    EXPECT_EQ(e.to_string(), "cannot parse string into token stream");
  } catch (const Panic& p) {
    EXPECT_EQ(GetParam(), Wire::Grouped);
    EXPECT_EQ(p.message(), "unexpected closing delimiter: `)`");
  }
  // A refused text is an ordinary answer, so the connection has to be usable again afterwards.
  EXPECT_EQ(bridge::state(), bridge::State::Connected);
}

TEST_P(Client, LiteralFromStrInternsTheFieldsOrRefuses) {
  // The fake splits after the last digit, giving the number "42" and the suffix "i32", and stamps
  // the call-site span on the literal.
  Literal l = Literal::from_str("42i32");
  EXPECT_EQ(l.kind(), LitKind::Integer);
  EXPECT_EQ(l.text(), "42");
  EXPECT_EQ(l.suffix(), "i32");
  EXPECT_EQ(l.span().compiler_id(), fake.call_site);
  Literal s = Literal::from_str("\"hi\"");
  EXPECT_EQ(s.kind(), LitKind::Str);
  EXPECT_EQ(s.text(), "hi");
  EXPECT_FALSE(s.suffix_symbol().has_value());
  try {
    // No quote and no leading digit, so the fake answers successfully with an error result. Flat
    // adds a text to it and grouped does not, yet the client must show the same detail for both.
    Literal::from_str("nope");
    ADD_FAILURE() << "accepted";
  } catch (const LexError& e) {
    EXPECT_EQ(e.detail(), "not a literal");  // flat's text; grouped carries none
    EXPECT_STREQ(e.what(), "cannot parse string into token stream");
  }
  EXPECT_EQ(bridge::state(), bridge::State::Connected);
}

TEST_P(Client, NonAsciiIdentifiersAreCheckedByTheCompiler) {
  Ident plain("abc_1", Span::call_site());
  EXPECT_EQ(fake.count(Req::CheckIdent), 0);  // ASCII is checked on the plug-in's side
  Ident composed("caf" "e\xCC\x81", Span::call_site());
  EXPECT_EQ(fake.count(Req::CheckIdent), 1);
  EXPECT_EQ(composed.text(), "caf\xC3\xA9");  // the text the compiler returned
  // The non-ASCII first character sends this text to the compiler, and the hyphen makes the fake
  // refuse it. The panic must quote the text as it was passed in.
  EXPECT_EQ(panic_text([] { Ident("\xC3\xA9-x", Span::call_site()); }),
            "`\"\xC3\xA9-x\"` is not a valid identifier");
  EXPECT_EQ(fake.count(Req::CheckIdent), 2);
}

TEST_P(Client, SpansComeFromTheCompiler) {
  EXPECT_EQ(Span::call_site().compiler_id(), fake.call_site);
  EXPECT_EQ(Punct('+', Spacing::Alone).span().compiler_id(), fake.call_site);
  EXPECT_EQ(Group(Delimiter::Brace, TokenStream()).span_open().compiler_id(), fake.call_site);
  EXPECT_EQ(fake.total(), 0);  // reading the call-site span sends nothing
  Span a = Span::from_compiler(40), b = Span::from_compiler(41);
  // The request carries the location first and the resolution second. Distinct ids, 40 and 41,
  // show whether the client swaps them.
  Span located = a.located_at(b);
  ASSERT_EQ(fake.resolved.size(), 1u);
  EXPECT_EQ(fake.resolved[0].location, 41u);  // b's location
  EXPECT_EQ(fake.resolved[0].resolution, 40u);  // a's resolution
  EXPECT_EQ(located.compiler_id(), fake.resolved[0].answer);
  EXPECT_EQ(client::span_debug(a), "#40 bytes(0..0)");
}

// The fake carries the request out and then replaces its answer with a failure, so both handles
// are consumed although the append failed. The client must forget them before the error reaches
// the caller; otherwise a destructor would send Drop for a released handle, which the fake reports
// as misuse.
TEST_P(Client, AFailedRequestStillConsumesItsArgumentsExactlyOnce) {
  uint32_t base = fake.add_stream({FTree::ident("a", 2)});
  uint32_t other = fake.add_stream({FTree::ident("b", 2)});
  TokenStream s = TokenStream::from_handle(base);
  fake.fail_next(Req::ConcatStreams, "concat failed");
  EXPECT_EQ(panic_text([&] { s.extend(TokenStream::from_handle(other)); }), "concat failed");
  EXPECT_FALSE(fake.live(base));
  EXPECT_FALSE(fake.live(other));
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(fake.count(Req::Drop), 0);  // nothing released twice
}

// Streams built with from_trees hold their trees on the plug-in's side until they meet a
// compiler-backed stream. The case counts what that conversion costs, for a nested group and for
// appends.
TEST_P(Client, InProcessStreamsMadeDuringAnInvocationReachTheCompilerAsTrees) {
  std::vector<TokenTree> inner_trees;
  inner_trees.push_back(Ident("x", Span::call_site()));
  TokenStream inner = TokenStream::from_trees(std::move(inner_trees));
  std::vector<TokenTree> trees;
  trees.push_back(Group(Delimiter::Parenthesis, inner));
  trees.push_back(Punct(';', Spacing::Alone));
  TokenStream local = TokenStream::from_trees(std::move(trees));
  EXPECT_EQ(local.to_string(), "(x) ;");
  fake.reset_counts();

  TokenStream out;
  out.extend(local);  // one stream into an empty one: converted, not merged
  EXPECT_EQ(fake.stream(out.borrow_handle()),
            (FStream{FTree::group(0, {FTree::ident("x", 2)}, 2), FTree::punct(';', false, 2)}));
  int after_first = fake.total();
  // The inner stream has to be converted first, because the outer request names it by handle.
  EXPECT_EQ(fake.count(Req::ConcatTrees), 2);  // the group's stream, then the trees

  std::vector<TokenTree> y;
  y.push_back(Ident("y", Span::call_site()));
  TokenStream more = TokenStream::from_trees(std::move(y));
  // Both `y` and `w` are still plain trees, so one ConcatTrees carries them together and `more`
  // gets its first handle.
  more.extend(std::vector<TokenTree>{Ident("w", Span::call_site())});
  EXPECT_EQ(fake.total(), after_first + 1);  // in-process and new trees in one request
  EXPECT_TRUE(more.is_compiler_backed());
  // Now `more` has a handle and `z` does not: one request turns `z` into a stream and a second
  // joins the two, taking the total from +1 to +3.
  more.extend(TokenStream::from_trees(std::vector<TokenTree>{Ident("z", Span::call_site())}));
  EXPECT_EQ(fake.total(), after_first + 3);  // the appended stream converted, then joined
  EXPECT_EQ(more.to_string(), "y w z");
}

}  // namespace
}  // namespace zarn_derive
