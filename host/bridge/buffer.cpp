// Buffer growth and release through the owner's functions, and the writers.
#include "host/bridge/buffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/panic.hpp"

namespace zarn_derive::bridge {

namespace {

// Largest byte count an allocation may have (the served language's limit).
constexpr size_t kMaxCapacity = static_cast<size_t>(PTRDIFF_MAX);

// Whether `buffer` has room for `n` more bytes; a length past the capacity
// (a corrupt buffer) has room for nothing.
bool has_room(const Buffer& buffer, size_t n) {
  return buffer.len <= buffer.capacity && buffer.capacity - buffer.len >= n;
}

// Whether length plus `n` is past the largest allocation.
bool past_largest(const Buffer& buffer, size_t n) {
  return buffer.len > kMaxCapacity || n > kMaxCapacity - buffer.len;
}

// The bytes behind `fixed_panic_reply`, one pair per thread so that a caller
// that writes into them disturbs no other thread.
thread_local uint8_t FIXED_REPLY[2];

}  // namespace

extern "C" void fixed_reply_drop(Buffer) noexcept {}

extern "C" Buffer fixed_reply_reserve(Buffer buffer, size_t additional) noexcept {
  if (has_room(buffer, additional)) return buffer;
  if (buffer.len > buffer.capacity || past_largest(buffer, additional)) return buffer;
  Buffer grown = plugin_reserve(empty_buffer(), buffer.len + additional);
  if (!has_room(grown, buffer.len + additional)) return buffer;
  std::memcpy(grown.data, buffer.data, buffer.len);
  grown.len = buffer.len;
  return grown;
}

extern "C" Buffer plugin_reserve(Buffer buffer, size_t additional) noexcept {
  if (has_room(buffer, additional)) return buffer;
  // Refusals: the buffer comes back as given (see the header).
  if (buffer.len > buffer.capacity || past_largest(buffer, additional)) return buffer;
  size_t wanted = buffer.len + additional;
  size_t doubled = buffer.capacity > kMaxCapacity / 2 ? kMaxCapacity : buffer.capacity * 2;
  size_t capacity = wanted;
  if (doubled > capacity) capacity = doubled;
  if (capacity < 8) capacity = 8;
  void* memory = buffer.capacity == 0 ? std::malloc(capacity) : std::realloc(buffer.data, capacity);
  if (memory == nullptr && capacity > wanted) {
    // Doubling asked for more than needed: try the exact size.
    capacity = wanted < 8 ? 8 : wanted;
    memory = buffer.capacity == 0 ? std::malloc(capacity) : std::realloc(buffer.data, capacity);
  }
  if (memory == nullptr) return buffer;  // realloc left the old memory as it was
  buffer.data = static_cast<uint8_t*>(memory);
  buffer.capacity = capacity;
  return buffer;
}

extern "C" void plugin_drop(Buffer buffer) noexcept {
  if (buffer.capacity != 0) std::free(buffer.data);
}

Buffer fixed_panic_reply() noexcept {
  FIXED_REPLY[0] = 1;
  FIXED_REPLY[1] = 1;
  return Buffer{FIXED_REPLY, 2, 2, &fixed_reply_reserve, &fixed_reply_drop};
}

void release(Buffer& buffer) noexcept {
  Buffer old = std::exchange(buffer, empty_buffer());
  old.drop(old);
}

void reserve_slow(Buffer& buffer, size_t n) {
  if (has_room(buffer, n)) return;
  Buffer old = std::exchange(buffer, empty_buffer());
  Buffer grown;
  try {
    grown = old.reserve(old, n);
  } catch (...) {
    // A reserve that threw (only a test's can) left the memory as it was.
    buffer = old;
    throw;
  }
  Buffer stand_in = std::exchange(buffer, grown);
  stand_in.drop(stand_in);
  if (!has_room(buffer, n)) panic(past_largest(buffer, n) ? "capacity overflow" : "memory allocation failed");
}

void put_bytes(Buffer& buffer, const void* bytes, size_t n) {
  if (n == 0) return;
  reserve(buffer, n);
  std::memcpy(buffer.data + buffer.len, bytes, n);
  buffer.len += n;
}

void put_u8(Buffer& buffer, uint8_t value) { put_bytes(buffer, &value, 1); }

void put_u32(Buffer& buffer, uint32_t value) {
  uint8_t bytes[4];
  store_u32(bytes, value);
  put_bytes(buffer, bytes, 4);
}

void put_size(Buffer& buffer, uint64_t value) {
  uint8_t bytes[8];
  store_u64(bytes, value);
  put_bytes(buffer, bytes, 8);
}

void put_text(Buffer& buffer, std::string_view text) {
  put_size(buffer, text.size());
  put_bytes(buffer, text.data(), text.size());
}

}  // namespace zarn_derive::bridge
