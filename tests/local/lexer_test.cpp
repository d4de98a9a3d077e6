// The in-process lexer: token shapes, spacing, spans and errors.
#include <gtest/gtest.h>

#include "host/local/local.hpp"
#include "tests/local/dump.hpp"

namespace zarn_derive {
namespace {

using testing::dump;

// Checks the in-process lexer by comparing the trees it returns, or the LexError it throws, with
// text written in tables. Accepted input goes through local::lex and then dump, so one string
// covers kinds, texts, suffixes, spacing and nesting at once. Refused input is checked through the
// error's detail text and again through its separate line, column and reason. Spans need a test of
// their own, because a dump shows no positions, and so do whole files and single literals, which
// have their own entry points.
struct Case {
  const char* input;
  // Escapes are undone once by C++ and then kept by the dump as the source wrote them, so the
  // entry `Char\"\\'\"` stands for the dump `Char"\'"`.
  const char* trees;
};

// The fixture holds no state. It gives the table a suite of its own, in which each row runs as a
// separate test, so one failing row does not hide the others.
class Shapes : public ::testing::TestWithParam<Case> {};

TEST_P(Shapes, LexAs) {
  const Case& c = GetParam();
  // Declared outside the try block so that it is still alive in the handler, where the failure
  // message would otherwise lack the input.
  SCOPED_TRACE(c.input);
  try {
    EXPECT_EQ(dump(local::lex(c.input)), c.trees);
  } catch (const LexError& e) {
    // A row of this table must lex, so a LexError is a failure. detail() is printed because
    // to_string() gives only a fixed sentence without position or reason.
    ADD_FAILURE() << e.detail();
  }
}

// Many rows sit where the next character decides. `'a'` is a character, `'a` a lifetime. `1.` is a
// float, but in `1..2`, `1.e3` and `1.foo()` the integer ends before the dot. `9e9e9` ends its
// number at the second `e`, leaving the suffix `e9`, while the `e` of `0x1e5` is a hex digit. In
// `1_u8` the underscore stays with the digits. Two kinds of text change: CR LF in a string becomes
// LF, and an identifier spelled `e` plus a combining accent becomes the single letter `é`.
INSTANTIATE_TEST_SUITE_P(
    Lexer, Shapes,
    ::testing::Values(
        // Lifetimes against character literals.
        Case{"'a'", "Char\"a\""}, Case{"'a", "'J a"}, Case{"'a,", "'J a ,A"},
        Case{"&'a T", "&A 'J a T"}, Case{"'_ 'static", "'J _ 'J static"},
        Case{"'r#a", "'J r#a"}, Case{"'\\''", "Char\"\\'\""}, Case{"'\"'", "Char\"\"\""},
        Case{"'/'", "Char\"/\""}, Case{"'é'", "Char\"é\""}, Case{"'\\u{1F600}'", "Char\"\\u{1F600}\""},
        Case{"'a'u8", "Char\"a\"u8"}, Case{"b'x' b'\\xff'", "Byte\"x\" Byte\"\\xff\""},
        // Numbers.
        Case{"1.0", "Float\"1.0\""}, Case{"1..2", "Int\"1\" .J .A Int\"2\""},
        Case{"1.e3", "Int\"1\" .A e3"}, Case{"x.0.1", "x .A Float\"0.1\""},
        Case{"1.", "Float\"1.\""}, Case{"1.foo()", "Int\"1\" .A foo ()"},
        Case{"1u8 0x1f_i32 1_u8", "Int\"1\"u8 Int\"0x1f_\"i32 Int\"1_\"u8"},
        Case{"1e10 1.5e-3f64 2.5E+3_f32", "Float\"1e10\" Float\"1.5e-3\"f64 Float\"2.5E+3_\"f32"},
        Case{"1f32 0b1010 0o17 0xffu8", "Int\"1\"f32 Int\"0b1010\" Int\"0o17\" Int\"0xff\"u8"},
        Case{"0 00 0.0..", "Int\"0\" Int\"00\" Float\"0.0\" .J .A"},
        Case{"0x1e5", "Int\"0x1e5\""}, Case{"9e9e9", "Float\"9e9\"e9"},
        // Strings keep their text as written.
        Case{"\"a\\\"b\\n\"", "Str\"a\\\"b\\n\""}, Case{"\"a\\\n   b\"", "Str\"a\\\n   b\""},
        Case{"\"x\"suffix", "Str\"x\"suffix"}, Case{"\"x\"_a 1_ 1__u8", "Str\"x\"_a Int\"1_\" Int\"1__\"u8"}, Case{"r\"a\\b\"", "StrRaw\"a\\b\""},
        Case{"r##\"a\"#b\"##", "StrRaw#2\"a\"#b\""}, Case{"r#\"x\"#", "StrRaw#1\"x\""},
        Case{"b\"ab\" br#\"c\"# c\"d\" cr\"e\"", "ByteStr\"ab\" ByteStrRaw#1\"c\" CStr\"d\" CStrRaw\"e\""},
        Case{"b\"\\xff\" c\"\\xff\\u{e9}\"", "ByteStr\"\\xff\" CStr\"\\xff\\u{e9}\""},
        Case{"\"a\r\nb\"", "Str\"a\nb\""},
        // Identifiers.
        Case{"r#fn r#match _ é a·b ℝ", "r#fn r#match _ é a·b ℝ"},
        Case{"b c r br cr bx", "b c r br cr bx"},
        Case{"e\xcc\x81 'e\xcc\x81 r#e\xcc\x81", "\xc3\xa9 'J \xc3\xa9 r#\xc3\xa9"}, Case{"$crate", "$A crate"}, Case{"r#x\"y\" r#x#", "r#x Str\"y\" r#x #A"},
        // Punctuation spacing.
        Case{"a::b", "a :J :A b"}, Case{"x += 1", "x +J =A Int\"1\""},
        Case{"-> =>", "-J >A =J >A"}, Case{"+ +", "+A +A"}, Case{"!()", "!A ()"},
        Case{"#[a]", "#A [a]"}, Case{"+//c\n+", "+A +A"}, Case{"+/*c*/+", "+A +A"},
        Case{"&&'a", "&J &A 'J a"}, Case{"..=", ".J .J =A"}, Case{"a;", "a ;A"},
        // Groups and comments.
        Case{"f(a, [b], {c})", "f (a ,A [b] ,A {c})"}, Case{"( )", "()"},
        Case{"a /* b /* c */ d */ e", "a e"}, Case{"a // b\nc", "a c"},
        Case{"/**/ /***/ //// x\n/*** y */", ""},
        // Doc comments.
        Case{"/// a \"b\"", "#A [doc =A Str\" a \\\"b\\\"\"]"},
        Case{"//! inner", "#A !A [doc =A Str\" inner\"]"},
        Case{"/** block */", "#A [doc =A Str\" block \"]"},
        Case{"/*! in\nner */", "#A !A [doc =A Str\" in\\nner \"]"},
        Case{"/// it's\tx\\", "#A [doc =A Str\" it\\'s\\tx\\\\\"]"},
        Case{"///", "#A [doc =A Str\"\"]"},
        Case{"+/// d\n", "+A #A [doc =A Str\" d\"]"}));

struct ErrorCase {
  // A string_view because one row holds a NUL byte: `c"a`, NUL and the closing quote are passed
  // with the length 5. As a C string that input would end after three characters.
  std::string_view input;
  // Lines count from 1 and columns from 0. In `(\n ]` the bracket follows one blank on the second
  // line, hence `2:1`.
  const char* detail;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, Report) {
  const ErrorCase& c = GetParam();
  try {
    auto trees = local::lex(c.input);
    // Reached only when the lexer accepts the text; the dump then shows what it took the input
    // for.
    ADD_FAILURE() << "lexed " << c.input << " as " << dump(trees);
  } catch (const LexError& e) {
    EXPECT_EQ(e.detail(), c.detail) << "input: " << c.input;
    // The short form must be the same for each row, whatever went wrong, so the cause can be read
    // only from detail() or the fields.
    EXPECT_EQ(e.to_string(), "cannot parse string into token stream");
    // The position as fields: what the detail's "line:column: " prefix says.
    ASSERT_TRUE(e.has_position()) << c.input;
    EXPECT_EQ(std::to_string(e.line()) + ":" + std::to_string(e.column()) + ": " + e.reason(), c.detail)
        << "input: " << c.input;
  }
}

// Where an error points depends on its kind. An unterminated string points at its opening quote
// (`x "ab` gives 1:2), a bad escape at its backslash (`"\q"` gives 1:1), and an unclosed group at
// the innermost open delimiter (`{ (` gives 1:2). Raw strings and doc comments report their own
// start even when the fault lies inside: a bare CR gives 1:2 in `"a\rb"` but 1:0 in `r"a\rb"`.
INSTANTIATE_TEST_SUITE_P(
    Lexer, Errors,
    ::testing::Values(
        ErrorCase{"a )", "1:2: unexpected closing delimiter: `)`"},
        ErrorCase{"(\n ]", "2:1: mismatched closing delimiter: `]`, expected `)`"},
        ErrorCase{"{ (", "1:2: this file contains an unclosed delimiter `(`"},
        ErrorCase{"x \"ab", "1:2: unterminated double quote string"},
        ErrorCase{"'", "1:0: unterminated character literal"},
        ErrorCase{"b'", "1:0: unterminated byte constant"},
        ErrorCase{"'//'", "1:0: unterminated character literal"},
        ErrorCase{"r#\"x\"", "1:0: unterminated raw string"},
        ErrorCase{"r#x\"", "1:3: unterminated double quote string"},
        ErrorCase{"/* a /* */", "1:0: unterminated block comment"},
        ErrorCase{"a \\", "1:2: unknown start of token: \\"},
        ErrorCase{"€", "1:0: unknown start of token: €"},
        ErrorCase{"\x01", "1:0: unknown start of token: \\u{1}"},
        ErrorCase{"a\n \xff", "2:1: invalid UTF-8 in source text"},
        ErrorCase{"\"\xc3\"", "1:1: invalid UTF-8 in source text"},
        ErrorCase{"/\n\xff", "2:0: invalid UTF-8 in source text"},
        ErrorCase{"\"\\", "1:0: unterminated double quote string"},
        ErrorCase{"''", "1:0: empty character literal"},
        ErrorCase{"'''", "1:1: character constant must be escaped: `'`"},
        ErrorCase{"'\t'", "1:1: character constant must be escaped: `\\t`"},
        ErrorCase{"'\n'", "1:1: character constant must be escaped: `\\n`"},
        ErrorCase{"'ab'", "1:0: character literal may only contain one codepoint"},
        ErrorCase{"b'ab'", "1:0: character literal may only contain one codepoint"},
        ErrorCase{"'0", "1:0: lifetimes cannot start with a number"},
        ErrorCase{"'a#", "1:0: prefix `'a` is unknown"},
        ErrorCase{"'r#_", "1:0: `_` cannot be a raw lifetime"},
        ErrorCase{"'r#ab'", "1:0: character literal may only contain one codepoint"},
        ErrorCase{"'r#", "1:0: prefix `'r` is unknown"},
        ErrorCase{"r#self", "1:0: `self` cannot be a raw identifier"},
        ErrorCase{"r#_", "1:0: `_` cannot be a raw identifier"},
        ErrorCase{"a'b'", "1:0: prefix `a` is unknown"},
        ErrorCase{"#a#b", "1:1: prefix `a` is unknown"},
        ErrorCase{"c'x'", "1:0: prefix `c` is unknown"},
        ErrorCase{"r#1", "1:0: found invalid character; only `#` is allowed in raw string delimitation"},
        ErrorCase{"\"\\q\"", "1:1: unknown character escape: `q`"},
        ErrorCase{"\"\\x4\"", "1:1: numeric character escape is too short"},
        ErrorCase{"\"\\x80\"", "1:1: out of range hex escape"},
        ErrorCase{"'\\u{1'", "1:1: unterminated unicode escape"},
        ErrorCase{"'\\u{}'", "1:1: empty unicode escape"},
        ErrorCase{"'\\u{_1}'", "1:1: invalid start of unicode escape: `_`"},
        ErrorCase{"\"\\u{D800}\"", "1:1: invalid unicode character escape"},
        ErrorCase{"\"\\u{110000}\"", "1:1: invalid unicode character escape"},
        ErrorCase{"\"\\u{1234567}\"", "1:1: overlong unicode escape"},
        ErrorCase{"\"\\u{g}\"", "1:1: invalid character in unicode escape"},
        ErrorCase{"\"\\u12\"", "1:1: incorrect unicode escape sequence"},
        ErrorCase{"b'\\u{1}'", "1:2: unicode escape in byte string"},
        ErrorCase{"b'é'", "1:2: non-ASCII character in byte literal"},
        ErrorCase{"b\"é\"", "1:2: non-ASCII character in byte string literal"},
        ErrorCase{"br\"é\"", "1:0: non-ASCII character in raw byte string literal"},
        ErrorCase{"c\"\\0\"", "1:2: null characters in C string literals are not supported"},
        ErrorCase{"c\"\\x00\"", "1:2: null characters in C string literals are not supported"},
        ErrorCase{"c\"\\u{0}\"", "1:2: null characters in C string literals are not supported"},
        ErrorCase{std::string_view("c\"a\0\"", 5), "1:3: null characters in C string literals are not supported"},
        ErrorCase{"\"a\rb\"", "1:2: bare CR not allowed in string, use `\\r` instead"},
        ErrorCase{"r\"a\rb\"", "1:0: bare CR not allowed in raw string"},
        ErrorCase{"/// a\rb", "1:0: bare CR not allowed in doc-comment"},
        ErrorCase{"\"a\"_", "1:3: underscore literal suffix is not allowed"},
        ErrorCase{"'a'_", "1:3: underscore literal suffix is not allowed"},
        ErrorCase{"0b12", "1:0: invalid digit for a base 2 literal"},
        ErrorCase{"0o8", "1:0: invalid digit for a base 8 literal"},
        ErrorCase{"0x", "1:0: no valid digits found for number"},
        ErrorCase{"0b_", "1:0: no valid digits found for number"},
        ErrorCase{"1e", "1:0: expected at least one digit in exponent"},
        ErrorCase{"1E+", "1:0: expected at least one digit in exponent"},
        ErrorCase{"1.5e_", "1:0: expected at least one digit in exponent"},
        ErrorCase{"0x1.5", "1:0: hexadecimal float literal is not supported"},
        ErrorCase{"0b1e5", "1:0: binary float literal is not supported"},
        ErrorCase{"0o1.", "1:0: octal float literal is not supported"},
        ErrorCase{"é\n  'ab'", "2:2: character literal may only contain one codepoint"}));

TEST(Lexer, RawStringHashLimit) {
  // 255 is the largest count accepted, and 256 below the first one refused, so the two inputs sit
  // on either side of the limit.
  std::string ok = "r" + std::string(255, '#') + "\"x\"" + std::string(255, '#');
  auto trees = local::lex(ok);
  // ASSERT rather than EXPECT, since the next line would read out of bounds if the vector were
  // empty.
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0].literal().hashes(), 255);
  std::string too_many = "r" + std::string(256, '#') + "\"x\"" + std::string(256, '#');
  try {
    local::lex(too_many);
    ADD_FAILURE() << "256 hashes accepted";
  } catch (const LexError& e) {
    // The position is the start of the literal, not the hash that goes over the limit.
    EXPECT_EQ(e.detail(),
              "1:0: too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols");
  }
}

TEST(Lexer, SpansLocateTokens) {
  // Byte offsets in this text: `a` 0, newline 1, `é` 4 and 5, apostrophe 7, `b` 8, `(` 10, `x` 11,
  // newline 12, `)` 14. The expected numbers below follow from these, with hi one past the last
  // byte.
  auto trees = local::lex("a\n  é 'b (x\n )");
  // The lifetime counts as two trees and the group as one: `a`, `é`, `'`, `b`, `( ... )`.
  ASSERT_EQ(trees.size(), 5u);
  auto at = [](const TokenTree& t) {
    Span s = t.span();
    return std::to_string(s.lo()) + "-" + std::to_string(s.hi()) + "@" + std::to_string(s.line()) +
           ":" + std::to_string(s.column());
  };
  EXPECT_EQ(at(trees[0]), "0-1@1:0");
  EXPECT_EQ(at(trees[1]), "4-6@2:2");  // é is two bytes, one column
  EXPECT_EQ(at(trees[2]), "7-8@2:4");  // the apostrophe alone
  EXPECT_EQ(at(trees[3]), "8-9@2:5");  // the lifetime's name
  const Group& g = trees[4].group();
  EXPECT_EQ(g.span_open().lo(), 10u);
  EXPECT_EQ(g.span_open().hi(), 11u);
  EXPECT_EQ(g.span_close().line(), 3u);
  EXPECT_EQ(g.span_close().column(), 1u);
  // The group's own span runs from the start of the opening delimiter to the end of the closing
  // one, so 10 to 15 takes in the contents and the line break.
  EXPECT_EQ(g.span().lo(), 10u);
  EXPECT_EQ(g.span().hi(), 15u);
  EXPECT_TRUE(g.span().has_location());
  EXPECT_FALSE(g.span().resolves_at_call_site());
  // A doc comment turns into trees that are not in the source as such. The first of them, the `#`,
  // carries the span of the whole comment, here the five bytes of `/// x`.
  Span doc = local::lex("\n  /// x")[0].span();
  EXPECT_EQ(doc.line(), 2u);
  EXPECT_EQ(doc.column(), 2u);
  EXPECT_EQ(doc.hi() - doc.lo(), 5u);
}

TEST(Lexer, WholeFiles) {
  // The byte order mark has to go first, since a shebang counts only at the very start; then the
  // whole first line is dropped.
  EXPECT_EQ(dump(local::lex_file("\xEF\xBB\xBF#!/usr/bin/env run\nfn")), "fn");
  // `#!` followed by `[` opens an inner attribute, so the line is lexed and not skipped.
  EXPECT_EQ(dump(local::lex_file("#![allow(x)]")), "#J !A [allow (x)]");
  // The search for that `[` passes over blanks, comments and line breaks. Stopping at the end of
  // the line would take `#! // c` for a shebang and leave only `[a]`.
  EXPECT_EQ(dump(local::lex_file("#! // c\n [a]")), "#J !A [a]");
  // Skipping the shebang must not restart the line count, or spans would be off by one line.
  EXPECT_EQ(local::lex_file("#!x\nfn")[0].span().line(), 2u);
  EXPECT_EQ(dump(local::lex("#!x\ny")), "y");  // as the compiler reads any text
  EXPECT_EQ(dump(local::lex(" #!x")), "#J !A x");  // a shebang only at the very start
  EXPECT_EQ(dump(local::lex("\xEF\xBB\xBFx")), "x");
}

struct LiteralCase {
  const char* input;
  const char* tree;  // empty: refused
};

class LiteralFromStr : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralFromStr, Parses) {
  const LiteralCase& c = GetParam();
  // Refused inputs share the table with accepted ones, and the early return keeps them from the
  // parse below, which would throw.
  if (std::string(c.tree).empty()) {
    EXPECT_THROW(local::literal_from_str(c.input), LexError) << c.input;
    return;
  }
  Literal lit = local::literal_from_str(c.input);
  EXPECT_EQ(dump({TokenTree(lit)}), c.tree);
  // Printing must give back the input exactly, with its prefix, hashes, minus sign and suffix.
  EXPECT_EQ(lit.to_string(), std::string(c.input));
}

// The whole input must be one literal, with at most one minus sign, directly before a number. So
// `-5` passes, while `- 1`, `--1` and `-"s"` do not. Blanks and comments on either side are
// refused too, although lex skips them, and `true` is refused like the identifier `x`.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LiteralFromStr,
    ::testing::Values(LiteralCase{"1", "Int\"1\""}, LiteralCase{"-5", "Int\"-5\""},
                      LiteralCase{"-1.5e3f32", "Float\"-1.5e3\"f32"},
                      LiteralCase{"\"a b\"", "Str\"a b\""}, LiteralCase{"br#\"x\"#", "ByteStrRaw#1\"x\""},
                      LiteralCase{"'c'", "Char\"c\""}, LiteralCase{"", ""}, LiteralCase{"-", ""},
                      LiteralCase{" 1", ""}, LiteralCase{"1 ", ""}, LiteralCase{"- 1", ""},
                      LiteralCase{"-\"s\"", ""}, LiteralCase{"1 2", ""}, LiteralCase{"x", ""},
                      LiteralCase{"true", ""}, LiteralCase{"(1)", ""}, LiteralCase{"--1", ""},
                      LiteralCase{"1/*c*/", ""}, LiteralCase{"/**/1", ""}, LiteralCase{"/// d", ""},
                      LiteralCase{"\"open", ""}, LiteralCase{"\"a\\", ""}));

}  // namespace
}  // namespace zarn_derive
