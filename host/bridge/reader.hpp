// Reading a reply: the remaining byte range of the reply buffer, each value
// consuming its bytes from the front. Every decoding failure is a Panic.
#pragma once

#include <cstddef>
#include <cstdint>
#include "core/maybe.hpp"
#include <string_view>

namespace zarn_derive::bridge {

// The panic texts of decoding failures.
inline constexpr std::string_view kUnreachable = "internal error: entered unreachable code";
inline constexpr std::string_view kUnwrapNone = "called `Option::unwrap()` on a `None` value";
inline constexpr std::string_view kTruncated = "bridge reply ended before a value was complete";

// Checks that `bytes` are UTF-8; panics with "called `Result::unwrap()` on an
// `Err` value: Utf8Error { .. }" otherwise.
void check_utf8(std::string_view bytes);

class Reader {
 public:
  Reader(const uint8_t* data, size_t len) : data_(data), len_(len) {}

  size_t remaining() const { return len_; }

  uint8_t u8();
  uint32_t u32();
  uint64_t size();
  bool flag();  // 0 false, 1 true
  // A tag byte that must be below `count`.
  uint8_t tag(uint8_t count);
  // Optional-value and result tags: true for byte 0 (present / success).
  bool present() { return tag(2) == 0; }
  // Handles and spans are never 0.
  uint32_t handle();
  uint32_t span() { return handle(); }
  Maybe<uint32_t> optional_handle();
  // Text: a size, then that many UTF-8 bytes. The view points into the reply.
  std::string_view text();
  Maybe<std::string_view> optional_text();

  // The unread bytes, for a decoder that checks a record's whole length once
  // and then reads it in place; `skip` consumes what it read (at most
  // `remaining()`).
  const uint8_t* unread() const { return data_; }
  void skip(size_t n) {
    data_ += n;
    len_ -= n;
  }

 private:
  const uint8_t* take(size_t n);
  const uint8_t* data_;
  size_t len_;
};

}  // namespace zarn_derive::bridge
