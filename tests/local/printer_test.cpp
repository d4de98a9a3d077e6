// The in-process printer: spacing like the compiler's, and print then lex
// giving back the same trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "host/local/local.hpp"
#include "tests/local/dump.hpp"

namespace zarn_derive {
namespace {

// Checks that token trees print with the expected spacing and that the printed text lexes back to
// the same trees. Table rows are lexed, printed and lexed again, and same_trees names the first
// difference. Trees built by hand cover shapes such as invisible groups and negative literals.
// Deep nesting and seeded random input then strain both directions, with LexError as the one
// accepted way to refuse a text.
struct PrintCase {
  const char* source;
  // Need not equal the source, as blanks are chosen afresh: `x += 1 ; y` prints as `x += 1; y`.
  const char* printed;
};

class Printing : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Printing, PrintsAndRelexes) {
  const PrintCase& c = GetParam();
  SCOPED_TRACE(c.source);
  auto trees = local::lex(c.source);
  std::string printed = local::print(trees);
  EXPECT_EQ(printed, c.printed);
  std::string why;
  // `why` is streamed only after the condition has been evaluated, so it is already filled in when
  // the message is built.
  EXPECT_TRUE(testing::same_trees(trees, local::lex(printed), &why)) << why;
}

// Some blanks keep tokens apart. `a/ /b` prints as `a / / b` because `//` would start a comment.
// `x.0 .1` prints as `x.0 . 1` because `0.1` would lex as one float. ` #!x` keeps its leading
// blank, or the line would be skipped as a shebang; `#![x]` needs none, since a `[` follows.
INSTANTIATE_TEST_SUITE_P(
    Printer, Printing,
    ::testing::Values(
        PrintCase{"struct Foo<'a, T: 'a>(&'a T);", "struct Foo < 'a, T : 'a > (& 'a T);"},
        PrintCase{"a::b::<C>()", "a :: b ::< C > ()"}, PrintCase{"x += 1 ; y -> z", "x += 1; y -> z"},
        PrintCase{"f(a, b)", "f(a, b)"}, PrintCase{"if (a) {}", "if (a) {}"},
        PrintCase{"fn(u8) Self(x) pub(crate) r#if(x)", "fn(u8) Self(x) pub(crate) r#if(x)"},
        PrintCase{"#[derive(X)] #![a]", "#[derive(X)] #! [a]"},
        PrintCase{"/// doc \"q\"\nstruct S;", "#[doc = \" doc \\\"q\\\"\"] struct S;"},
        PrintCase{"x.0.1 x.y .. 1..2", "x.0.1 x.y .. 1 .. 2"},
        PrintCase{"x.0 .1", "x.0 . 1"}, PrintCase{"1. .5", "1. . 5"}, PrintCase{"1 .= 2", "1 .= 2"},
        PrintCase{"1.e3 1.0.max 1u8.x", "1.e3 1.0.max 1u8.x"}, PrintCase{"1. ..", "1. .."},
        PrintCase{"1 . .", "1 . ."}, PrintCase{"a/ /b", "a / / b"}, PrintCase{"a */ b", "a */ b"},
        PrintCase{"$x $crate::y", "$x $crate :: y"}, PrintCase{"{ } { a }", "{} { a }"},
        PrintCase{"r#\"x\"# 'c' b'd' 1u8 1.5f32", "r#\"x\"# 'c' b'd' 1u8 1.5f32"},
        PrintCase{"&&'a ! =", "&& 'a ! ="},
        // As the compiler prints them: operators glued.
        PrintCase{"vec![1, 2] a != b if !x {} 'a !", "vec ! [1, 2] a != b if ! x {} 'a !"},
        PrintCase{"a <<= b ..= c ... d <- e", "a <<= b ..= c ... d <- e"},
        PrintCase{"a.b(c)[d] x as u8 ::a", "a.b(c) [d] x as u8 :: a"},
        // Where the compiler's spacing would not lex back the same, a blank.
        PrintCase{"1 . .", "1 . ."}, PrintCase{" #!x", " #! x"}, PrintCase{"#![x]", "#! [x]"}));

TEST(Printer, InvisibleGroupsPrintTheirContents) {
  std::vector<TokenTree> inner = local::lex("a + b");
  std::vector<TokenTree> trees;
  trees.emplace_back(Group(Delimiter::None, TokenStream::from_trees(inner)));
  trees.emplace_back(Punct('*', Spacing::Alone));
  trees.emplace_back(Literal::i64_unsuffixed(2));
  // Not lexed back, since the text holds no trace of the group: it would give five flat trees
  // instead of these three.
  EXPECT_EQ(local::print(trees), "a + b * 2");
}

TEST(Printer, MadeTrees) {
  std::vector<TokenTree> trees;
  trees.emplace_back(Punct('\'', Spacing::Joint));
  trees.emplace_back(Ident("static", Span::call_site()));
  trees.emplace_back(Ident::new_raw("type", Span::call_site()));
  trees.emplace_back(Literal::string("a\"b"));
  // Joint spacing asks for no blank, but `//` would turn the rest of the line into a comment, so
  // the printer puts one in anyway.
  trees.emplace_back(Punct('/', Spacing::Joint));
  trees.emplace_back(Punct('/', Spacing::Alone));
  trees.emplace_back(Literal::i64_unsuffixed(-3));
  EXPECT_EQ(local::print(trees), "'static r#type \"a\\\"b\" / / -3");
  EXPECT_EQ(TokenStream::from_trees(trees).to_string(), local::print(trees));
}

TEST(Printer, DeepNestingNeedsNoRecursion) {
  // Deep enough that one call frame per level would be likely to exhaust the stack, whether in
  // lexing, printing or destroying the trees.
  const std::size_t depth = 200000;
  std::string text = std::string(depth, '[') + "x" + std::string(depth, ']');
  std::vector<TokenTree> trees = local::lex(text);
  EXPECT_EQ(local::print(trees), text);
  std::string unclosed = std::string(depth, '(') + "{";
  EXPECT_THROW(local::lex(unclosed), LexError);
  // Here the nesting is complete before the bad character, while the text above fails with its
  // groups still open.
  std::string bad_after = std::string(depth, '(') + std::string(depth, ')') + "\\";
  EXPECT_THROW(local::lex(bad_after), LexError);
}

// Random bytes drawn from a Rust-ish alphabet: the lexer either refuses the
// text or gives trees, and trees print back to text that lexes the same.
TEST(Printer, RandomTextNeverBreaksTheLexer) {
  static const std::string kAlphabet[] = {
      "a", "r", "b", "c", "_", "0", "1", "9", "x", "e", ".", "'", "\"", "#", "/", "*", "\\",
      "!", "-", "+", "=", "<", ">", ":", ";", ",", "(", ")", "[", "]", "{", "}", " ", "\n",
      "\r", "\t", "u", "{", "é", "\xcc\x81", "\xff", "\xe2\x82", "$", "&", "|", "^", "~", "@",
      "?", "%", "f32", "r#", "//", "/*", "*/", "///", "'a", "b'", "br#\"", "\"#", "0x", "1e"};
  // The fixed seed repeats the same texts on each run with a given standard library.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int lexed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += kAlphabet[pick(rng)];
    std::vector<TokenTree> trees;
    try {
      trees = local::lex(text);
    } catch (const LexError&) {
      continue;
    }
    ++lexed;
    std::string printed = local::print(trees);
    std::string why;
    // Printed text must lex, so here a LexError is a failure, unlike in the first try.
    try {
      EXPECT_TRUE(testing::same_trees(trees, local::lex(printed), &why))
          << why << "\ntext: " << text << "\nprinted: " << printed;
    } catch (const LexError& e) {
      ADD_FAILURE() << e.detail() << "\ntext: " << text << "\nprinted: " << printed;
    }
  }
  EXPECT_GT(lexed, 1000);  // the alphabet makes enough valid texts to matter
}

TEST(Printer, RandomBytesNeverCrashTheLexer) {
  std::mt19937 rng(777);
  // Drawn as int because the standard does not allow character types in this distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += static_cast<char>(byte(rng));
    try {
      local::lex_file(text);
    } catch (const LexError& e) {
      EXPECT_FALSE(e.detail().empty());
      ++refused;
    }
    // A try of its own, so that a refusal by lex_file does not skip this call.
    try {
      local::literal_from_str(text);
    } catch (const LexError&) {
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zarn_derive
