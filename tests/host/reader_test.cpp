// The reply reader: every value's encoding and every decoding failure.
#include <gtest/gtest.h>

#include <functional>

#include "host/bridge/reader.hpp"
#include "host/panic.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

using bridge::Reader;
using testing::Bytes;

using testing::panic_text;

TEST(Reader, ReadsEveryEncoding) {
  Bytes in;
  in.u8(7).u8(1).u8(0).u32(0xDEADBEEF).size(1ULL << 40).u32(5).u8(0).u32(9).u8(1);
  in.text("h\xC3\xA9").u8(0).text("").u8(1);
  Reader r(in.b.data(), in.b.size());
  EXPECT_EQ(r.u8(), 7);
  EXPECT_TRUE(r.flag());
  EXPECT_FALSE(r.flag());
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.size(), 1ULL << 40);
  EXPECT_EQ(r.handle(), 5u);
  EXPECT_EQ(r.optional_handle(), Maybe<uint32_t>(9));
  EXPECT_EQ(r.optional_handle(), kNothing);
  EXPECT_EQ(r.text(), "h\xC3\xA9");
  EXPECT_EQ(r.optional_text(), Maybe<std::string_view>(""));
  EXPECT_EQ(r.optional_text(), kNothing);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Reader, DecodingFailuresPanicWithTheirTexts) {
  const std::string unreachable = "internal error: entered unreachable code";
  const std::string none = "called `Option::unwrap()` on a `None` value";
  const std::string truncated = std::string(bridge::kTruncated);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(Reader&)> read;
    std::string expected;
  };
  const Case cases[] = {
      {"flag 2", Bytes().u8(2).b, [](Reader& r) { r.flag(); }, unreachable},
      {"option 2", Bytes().u8(2).u32(1).b, [](Reader& r) { r.optional_handle(); }, unreachable},
      {"option text 5", Bytes().u8(5).b, [](Reader& r) { r.optional_text(); }, unreachable},
      {"tag past count", Bytes().u8(4).b, [](Reader& r) { r.tag(4); }, unreachable},
      {"handle 0", Bytes().u32(0).b, [](Reader& r) { r.handle(); }, none},
      {"span 0", Bytes().u32(0).b, [](Reader& r) { r.span(); }, none},
      {"present handle 0", Bytes().u8(0).u32(0).b, [](Reader& r) { r.optional_handle(); }, none},
      {"empty u8", {}, [](Reader& r) { r.u8(); }, truncated},
      {"short u32", Bytes().u8(1).u8(2).u8(3).b, [](Reader& r) { r.u32(); }, truncated},
      {"short size", Bytes().u32(1).b, [](Reader& r) { r.size(); }, truncated},
      {"text past end", Bytes().size(4).raw("abc").b, [](Reader& r) { r.text(); }, truncated},
      {"huge text length", Bytes().size(~0ULL).raw("abc").b, [](Reader& r) { r.text(); },
       truncated},
      {"bad continuation", Bytes().text("ab\xC3(").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 2, error_len: "
       "Some(1) }"},
      {"lone continuation", Bytes().text("\x80").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 0, error_len: "
       "Some(1) }"},
      {"incomplete at end", Bytes().text("a\xE2\x82").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 1, error_len: "
       "None }"},
      {"surrogate", Bytes().text("\xED\xA0\x80").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 0, error_len: "
       "Some(1) }"},
      {"overlong", Bytes().text("\xC0\xAF").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 0, error_len: "
       "Some(1) }"},
      {"past U+10FFFF", Bytes().text("\xF4\x90\x80\x80").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 0, error_len: "
       "Some(1) }"},
      {"three of four", Bytes().text("\xF0\x9F\x98Z").b, [](Reader& r) { r.text(); },
       "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: 0, error_len: "
       "Some(3) }"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    Reader r(bytes.data(), bytes.size());
    EXPECT_EQ(panic_text([&] { c.read(r); }), c.expected) << c.name;
  }
}

TEST(Reader, AcceptsValidMultibyteText) {
  Bytes in;
  in.text("\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9 \xEF\xBF\xBF \xF4\x8F\xBF\xBF");
  Reader r(in.b.data(), in.b.size());
  EXPECT_EQ(r.text().size(), 4u + 1 + 3 + 1 + 2 + 1 + 3 + 1 + 4);
}

}  // namespace
}  // namespace zarn_derive
