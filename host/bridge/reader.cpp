// The bounds-checked reply reader.
#include "host/bridge/reader.hpp"

#include <string>

#include "core/decimal.hpp"
#include "host/panic.hpp"

namespace zarn_derive::bridge {

namespace {

// Length of the valid UTF-8 sequence starting at `p` (at most `n` bytes
// available), or 0 with `error_len` set: the number of bytes of the invalid
// sequence, or 0 when the input ends inside a sequence.
size_t utf8_sequence(const uint8_t* p, size_t n, size_t& error_len) {
  uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t width;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    error_len = 1;
    return 0;
  }
  for (size_t i = 1; i < width; ++i) {
    if (i >= n) {
      error_len = 0;
      return 0;
    }
    uint8_t b = p[i];
    uint8_t min = i == 1 ? lo : uint8_t{0x80};
    uint8_t max = i == 1 ? hi : uint8_t{0xBF};
    if (b < min || b > max) {
      error_len = i;
      return 0;
    }
  }
  return width;
}

// The panic of text that is not UTF-8 from byte `at` on.
[[noreturn, gnu::noinline]] void not_utf8(size_t at, size_t error_len) {
  std::string text = "called `Result::unwrap()` on an `Err` value: Utf8Error { valid_up_to: ";
  text += Decimal(at).view();
  text += ", error_len: ";
  if (error_len == 0) {
    text += "None";
  } else {
    text += "Some(";
    text += Decimal(error_len).view();
    text += ')';
  }
  text += " }";
  panic(std::move(text));
}

}  // namespace

void check_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  size_t at = 0;
  while (at < n) {
    size_t error_len = 0;
    size_t width = utf8_sequence(p + at, n - at, error_len);
    if (width == 0) not_utf8(at, error_len);
    at += width;
  }
}

const uint8_t* Reader::take(size_t n) {
  if (n > len_) panic(kTruncated);
  const uint8_t* p = data_;
  data_ += n;
  len_ -= n;
  return p;
}

uint8_t Reader::u8() { return *take(1); }

uint32_t Reader::u32() {
  const uint8_t* p = take(4);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t Reader::size() {
  const uint8_t* p = take(8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint8_t Reader::tag(uint8_t count) {
  uint8_t t = u8();
  if (t >= count) panic(kUnreachable);
  return t;
}

bool Reader::flag() { return tag(2) == 1; }

uint32_t Reader::handle() {
  uint32_t h = u32();
  if (h == 0) panic(kUnwrapNone);
  return h;
}

Maybe<uint32_t> Reader::optional_handle() {
  if (!present()) return kNothing;
  return handle();
}

std::string_view Reader::text() {
  uint64_t n = size();
  if (n > len_) panic(kTruncated);
  const uint8_t* p = take(static_cast<size_t>(n));
  std::string_view s(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  check_utf8(s);
  return s;
}

Maybe<std::string_view> Reader::optional_text() {
  if (!present()) return kNothing;
  return text();
}

}  // namespace zarn_derive::bridge
