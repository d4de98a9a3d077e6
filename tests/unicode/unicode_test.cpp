// Character tables and the UTF-8 decoder.
#include <gtest/gtest.h>

#include "unicode/unicode.hpp"

namespace zarn_derive::unicode {
namespace {

TEST(Unicode, IdentifierCharacters) {
  struct Row {
    char32_t c;
    bool start, cont;
  };
  const Row rows[] = {
      {U'a', true, true},      {U'Z', true, true},      {U'_', false, true},
      {U'0', false, true},     {U'-', false, false},    {0xE9, true, true},     // é
      {0xB7, false, true},     // middle dot
      {0x0663, false, true},   // Arabic-Indic digit three
      {0x0301, false, true},   // combining acute
      {0x200C, false, true},   // zero-width non-joiner
      {0x200D, false, true},   // zero-width joiner
      {0x211D, true, true},    // double-struck R
      {0x20AC, false, false},  // euro sign
      {0x1F600, false, false}, // emoji
      {0x2028, false, false},  // line separator (whitespace)
      {0x4E00, true, true},    // CJK
      {0x105C0, true, true},   // Todhri, newer than Unicode 15
      {0xE0100, false, true},  // variation selector 17
      {0xF0000, false, false}, // private use
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_xid_start(r.c), r.start) << std::hex << static_cast<unsigned>(r.c);
    EXPECT_EQ(is_xid_continue(r.c), r.cont) << std::hex << static_cast<unsigned>(r.c);
  }
}

TEST(Unicode, UnicodeEscapes) {
  EXPECT_FALSE(needs_unicode_escape(U'a'));
  EXPECT_FALSE(needs_unicode_escape(0xE9));
  EXPECT_FALSE(needs_unicode_escape(0x2FF));
  EXPECT_TRUE(needs_unicode_escape(0x300));  // grapheme extender above U+02FF
  EXPECT_TRUE(needs_unicode_escape(0x7F));
  EXPECT_TRUE(needs_unicode_escape(0xA0));
  EXPECT_TRUE(needs_unicode_escape(0x10FFFF));
  EXPECT_FALSE(needs_unicode_escape(0x1F600));
}

TEST(Unicode, DecodesOnlyWellFormedUtf8) {
  struct Row {
    const char* bytes;
    char32_t ch;  // 0: refused
    std::size_t len;
  };
  const Row rows[] = {
      {"a", U'a', 1},           {"\xc3\xa9", 0xE9, 2},       {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4}, {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc0\x80", 0, 0},       // overlong
      {"\xe0\x80\x80", 0, 0},   // overlong
      {"\xed\xa0\x80", 0, 0},   // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xc3", 0, 0},           // truncated
      {"\xe2\x82", 0, 0},       // truncated
      {"\x80", 0, 0},           // continuation byte first
      {"\xc3\x28", 0, 0},       // bad continuation
      {"\xff", 0, 0}};
  for (const Row& r : rows) {
    auto d = decode_utf8(r.bytes, 0);
    if (r.ch == 0) {
      EXPECT_FALSE(d.has_value()) << r.bytes;
    } else {
      ASSERT_TRUE(d.has_value()) << r.bytes;
      EXPECT_EQ(d->ch, r.ch);
      EXPECT_EQ(d->len, r.len);
      std::string back;
      append_utf8(back, d->ch);
      EXPECT_EQ(back, r.bytes);
    }
  }
  EXPECT_FALSE(decode_utf8("ab", 2).has_value());
  EXPECT_EQ(decode_utf8("ab", 1)->ch, U'b');
}

TEST(Unicode, CanonicalComposition) {
  struct Row {
    const char* text;
    const char* nfc;
  };
  const Row rows[] = {
      {"abc", "abc"},
      {"e\xcc\x81", "\xc3\xa9"},                  // e + acute -> é
      {"\xc3\xa9", "\xc3\xa9"},                  // already composed
      {"\xe1\x84\x80\xe1\x85\xa1", "\xea\xb0\x80"},  // Hangul L + V -> 가
      {"\xea\xb0\x80\xe1\x86\xa8", "\xea\xb0\x81"},  // LV + T -> 각
      {"\xea\xb0\x81", "\xea\xb0\x81"},
      // d + dot below + dot above: canonical order, then composition (ḍ̇).
      {"d\xcc\x87\xcc\xa3", "\xe1\xb8\x8d\xcc\x87"},
      {"\xe2\x84\xab", "\xc3\x85"},              // angstrom sign -> Å (singleton)
      {"\xcd\x81", "\xcc\x81"},                  // excluded U+0341 -> U+0301
      {"\xcc\x81" "e", "\xcc\x81" "e"},              // a mark with no starter before it
      {"a\xcc\x81\xcc\x81", "\xc3\xa1\xcc\x81"},  // the second acute is blocked
  };
  for (const Row& r : rows) {
    auto got = nfc(r.text);
    ASSERT_TRUE(got.has_value()) << r.text;
    EXPECT_EQ(*got, r.nfc) << r.text;
  }
  EXPECT_FALSE(nfc("\xff").has_value());
}

}  // namespace
}  // namespace zarn_derive::unicode
