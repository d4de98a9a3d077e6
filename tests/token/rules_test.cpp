// Identifier, punctuation and literal rules shared by both backends.
#include <gtest/gtest.h>

#include "host/token/rules.hpp"
#include "host/token/token.hpp"

namespace zarn_derive {
namespace {

// Pins down the identifier, punctuation and literal rules by comparing exact result text, both for
// the free rule functions and for the token types. The case tables feed parameterized tests: each
// row becomes one test, which reads it through GetParam. Refused input must throw Panic, so a
// check either catches it itself or uses panic_text, which turns a call's outcome into a string:
// the message, a placeholder for a Panic without one, or a marker when nothing was thrown.
std::string panic_text(void (*f)()) {
  try {
    f();
  } catch (const Panic& p) {
    return p.message().value_or("<no text>");
  }
  return "<no panic>";
}

struct IdentCase {
  const char* text;
  bool raw;
  const char* panic;  // empty: accepted
};

class Identifiers : public ::testing::TestWithParam<IdentCase> {};

// An accepted text is checked twice: the symbol keeps the bare text, while the printed identifier
// gains `r#` if raw. `crates` as raw has the text `crates` and prints as `r#crates`.
TEST_P(Identifiers, Check) {
  const IdentCase& c = GetParam();
  SCOPED_TRACE(c.text);
  if (std::string(c.panic).empty()) {
    Symbol s = new_ident(c.text, c.raw);
    EXPECT_EQ(s.text(), c.text);
    Ident id = c.raw ? Ident::new_raw(c.text, Span::call_site()) : Ident(c.text, Span::call_site());
    EXPECT_EQ(id.to_string(), (c.raw ? std::string("r#") : std::string()) + c.text);
    // Keeps accepted rows out of the block below, where a call that returns is a failure.
    return;
  }
  try {
    new_ident(c.text, c.raw);
    ADD_FAILURE() << "accepted";
  } catch (const Panic& p) {
    // A Panic without a message reads as "" here and cannot match, since this branch has a
    // non-empty expected text.
    EXPECT_EQ(p.message().value_or(""), c.panic);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Identifiers,
    ::testing::Values(
        IdentCase{"$crate", false, ""}, IdentCase{"_", false, ""}, IdentCase{"self", false, ""},
        IdentCase{"a_1", false, ""}, IdentCase{"selfish", true, ""}, IdentCase{"SELF", true, ""},
        IdentCase{"crates", true, ""}, IdentCase{"_x", true, ""}, IdentCase{"é", false, ""},
        IdentCase{"a·b", true, ""}, IdentCase{"ℝ", false, ""},
        IdentCase{"$crate", true, "`$crate` cannot be a raw identifier"},
        IdentCase{"self", true, "`self` cannot be a raw identifier"},
        IdentCase{"Self", true, "`Self` cannot be a raw identifier"},
        IdentCase{"super", true, "`super` cannot be a raw identifier"},
        IdentCase{"crate", true, "`crate` cannot be a raw identifier"},
        IdentCase{"_", true, "`_` cannot be a raw identifier"},
        IdentCase{"", false, "`\"\"` is not a valid identifier"},
        IdentCase{"a-b", false, "`\"a-b\"` is not a valid identifier"},
        IdentCase{"1a", true, "`\"1a\"` is not a valid identifier"},
        IdentCase{"r#foo", false, "`\"r#foo\"` is not a valid identifier"},
        IdentCase{"$x", false, "`\"$x\"` is not a valid identifier"},
        IdentCase{"a\"b\\", false, "`\"a\\\"b\\\\\"` is not a valid identifier"},
        IdentCase{"a b", false, "`\"a b\"` is not a valid identifier"},
        IdentCase{"a€", false, "`\"a€\"` is not a valid identifier"},
        IdentCase{"\xcc\x81x", false, "`\"\\u{301}x\"` is not a valid identifier"}));

TEST(Rules, NonAsciiIdentifiersAreComposed) {
  // `e` followed by U+0301 (bytes 65 cc 81) must become the single character U+00E9 (c3 a9), so
  // both spellings give the same name.
  EXPECT_EQ(new_ident("caf" "e\xcc\x81", false).text(), "caf\xc3\xa9");
  EXPECT_EQ(Ident::new_raw("e\xcc\x81", Span::call_site()).to_string(), "r#\xc3\xa9");
}

TEST(Rules, Punctuation) {
  // Looping over a std::string leaves out the literal's closing NUL, which check_punct refuses.
  for (char c : std::string("!#$%&'*+,-./:;<=>?@^|~")) {
    EXPECT_NO_THROW(check_punct(c)) << c;
    EXPECT_EQ(Punct(c, Spacing::Joint).as_char(), c);
  }
  EXPECT_EQ(panic_text([] { Punct('(', Spacing::Alone); }), "unsupported character `'('`");
  EXPECT_EQ(panic_text([] { check_punct('a'); }), "unsupported character `'a'`");
  // Inside the single quotes a double quote stays bare, but a backslash is doubled and control
  // characters are escaped.
  EXPECT_EQ(panic_text([] { check_punct('"'); }), "unsupported character `'\"'`");
  EXPECT_EQ(panic_text([] { check_punct('\\'); }), "unsupported character `'\\\\'`");
  EXPECT_EQ(panic_text([] { check_punct('\n'); }), "unsupported character `'\\n'`");
  EXPECT_EQ(panic_text([] { check_punct('\0'); }), "unsupported character `'\\0'`");
  EXPECT_EQ(panic_text([] { check_punct('\x7f'); }), "unsupported character `'\\u{7f}'`");
  EXPECT_EQ(panic_text([] { Punct::with_span(' ', Spacing::Alone, Span()); }),
            "unsupported character `' '`");
}

struct EscapeCase {
  const char* text;
  const char* escaped;
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, AsStringLiteral) {
  const EscapeCase& c = GetParam();
  // Three routes must agree on the escaped body; the literal's text() holds it without quotes, and
  // to_string() adds them.
  EXPECT_EQ(escape_bytes(c.text), c.escaped);
  Literal lit = Literal::string(c.text);
  EXPECT_EQ(lit.kind(), LitKind::Str);
  EXPECT_EQ(lit.text(), c.escaped);
  EXPECT_TRUE(lit.suffix().empty());
  EXPECT_EQ(lit.to_string(), "\"" + std::string(c.escaped) + "\"");
  EXPECT_EQ(debug_quoted(c.text), "\"" + std::string(c.escaped) + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Escaping,
    ::testing::Values(
        EscapeCase{"\"\\\n'\xcc\x81", "\\\"\\\\\\n'\\u{301}"},
        EscapeCase{"plain text", "plain text"}, EscapeCase{"é ü 漢字 😀", "é ü 漢字 😀"},
        EscapeCase{"a\xcc\x81", "a\\u{301}"},          // combining acute mid-text too
        EscapeCase{"\xcd\xaf", "\\u{36f}"},            // combining mark above U+02FF
        EscapeCase{"\xcb\xbf", "˿"},                   // U+02FF itself is printable
        EscapeCase{"\x7f\x1b", "\\u{7f}\\u{1b}"},      // controls
        EscapeCase{"\xc2\xa0\xc2\xad", "\\u{a0}\\u{ad}"},  // no-break space, soft hyphen
        EscapeCase{"\xe2\x80\x8b\xe2\x80\xa8", "\\u{200b}\\u{2028}"},
        EscapeCase{"\xef\xbf\xbf", "\\u{ffff}"},       // noncharacter
        EscapeCase{"\xf3\xa0\x80\x81", "\\u{e0001}"},  // tag character
        EscapeCase{"\xe2\x80\x8d", "\\u{200d}"}));     // zero-width joiner

TEST(Rules, EscapesControlCharacters) {
  // The explicit length is needed because the text starts with a NUL, where a plain C string would
  // end.
  EXPECT_EQ(escape_bytes(std::string_view("\0\t\r", 3)), "\\0\\t\\r");
  EXPECT_EQ(escape_bytes("\xff"), "\xef\xbf\xbd");  // a stray byte counts as U+FFFD
}

struct PrintedCase {
  LitKind kind;
  uint8_t hashes;
  const char* text;
  const char* suffix;
  const char* printed;
};

class Printed : public ::testing::TestWithParam<PrintedCase> {};

TEST_P(Printed, ByKind) {
  const PrintedCase& c = GetParam();
  EXPECT_EQ(with_stringify_parts(c.kind, c.hashes, c.text, c.suffix), c.printed);
}

// The suffix comes after the closing hashes: StrRaw with 2 hashes, `s` and `x` prints r##"s"##x.
// ErrWithGuar prints its text with no delimiters.
INSTANTIATE_TEST_SUITE_P(
    Rules, Printed,
    ::testing::Values(PrintedCase{LitKind::Byte, 0, "a", "", "b'a'"},
                      PrintedCase{LitKind::Char, 0, "\\n", "", "'\\n'"},
                      PrintedCase{LitKind::Integer, 0, "1", "u8", "1u8"},
                      PrintedCase{LitKind::Float, 0, "1.5", "f32", "1.5f32"},
                      PrintedCase{LitKind::Str, 0, "s", "", "\"s\""},
                      PrintedCase{LitKind::StrRaw, 0, "s", "", "r\"s\""},
                      PrintedCase{LitKind::StrRaw, 2, "s", "x", "r##\"s\"##x"},
                      PrintedCase{LitKind::ByteStr, 0, "s", "", "b\"s\""},
                      PrintedCase{LitKind::ByteStrRaw, 1, "s", "", "br#\"s\"#"},
                      PrintedCase{LitKind::CStr, 0, "s", "", "c\"s\""},
                      PrintedCase{LitKind::CStrRaw, 3, "s", "", "cr###\"s\"###"},
                      PrintedCase{LitKind::ErrWithGuar, 0, "e", "", "e"}));

TEST(Rules, IntegerLiterals) {
  EXPECT_EQ(Literal::i64_unsuffixed(-5).to_string(), "-5");
  EXPECT_EQ(Literal::i64_unsuffixed(0).text(), "0");
  // INT64_MIN has no positive counterpart in 64 bits, so negating it before printing would
  // overflow.
  EXPECT_EQ(Literal::i64_unsuffixed(INT64_MIN).text(), "-9223372036854775808");
  EXPECT_EQ(Literal::i64_unsuffixed(42).kind(), LitKind::Integer);
  EXPECT_TRUE(Literal::i64_unsuffixed(42).suffix().empty());
  // 255 is the largest count a uint8_t can hold.
  EXPECT_EQ(with_stringify_parts(LitKind::StrRaw, 255, "", ""),
            "r" + std::string(255, '#') + "\"\"" + std::string(255, '#'));
}

}  // namespace
}  // namespace zarn_derive
