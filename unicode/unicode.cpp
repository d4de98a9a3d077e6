#include "unicode/unicode.hpp"

#include <cstdint>

#include "unicode/tables.hpp"

namespace zarn_derive::unicode {

namespace {

bool in_table(const tables::RangeTable& table, char32_t c) {
  std::size_t lo = 0, hi = table.size;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    const tables::Range& r = table.ranges[mid];
    if (c < r.lo) {
      hi = mid;
    } else if (c > r.hi) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_xid_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_table(tables::xid_start, c);
}

bool is_xid_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return in_table(tables::xid_continue, c);
}

bool needs_unicode_escape(char32_t c) { return in_table(tables::unicode_escape, c); }

Maybe<Decoded> decode_utf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return kNothing;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const uint8_t b0 = bytes[0];
  if (b0 < 0x80) return Decoded{b0, 1};
  // The length, the lead byte's payload and the least value of a form of that
  // length (shorter forms are overlong).
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return kNothing;
  }
  if (text.size() - pos < len) return kNothing;
  char32_t c = b0 & (0x7Fu >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const uint8_t b = bytes[i];
    if ((b & 0xC0u) != 0x80u) return kNothing;
    c = (c << 6) | (b & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNothing;
  return Decoded{c, len};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  // The continuation bytes from the last, then the lead byte.
  char bytes[4];
  std::size_t at = 4;
  char32_t lead_max = 0x3F;  // the payload that still fits in the lead byte
  uint8_t lead = 0x80;       // the lead byte's marker bits so far
  while (c > lead_max) {
    bytes[--at] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
    lead_max >>= 1;
    lead = static_cast<uint8_t>(0x80 | lead >> 1);
  }
  bytes[--at] = static_cast<char>(lead | c);
  for (; at < 4; ++at) out += bytes[at];
}

}  // namespace zarn_derive::unicode
