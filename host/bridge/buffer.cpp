// Buffer growth and release through the owner's functions, and the writers.
#include "host/bridge/buffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/panic.hpp"

namespace zarn_derive::bridge {

namespace {

uint8_t* dangling() { return reinterpret_cast<uint8_t*>(uintptr_t{1}); }

// Largest byte count an allocation may have (the served language's limit).
constexpr size_t kMaxCapacity = static_cast<size_t>(PTRDIFF_MAX);

}  // namespace

extern "C" Buffer plugin_reserve(Buffer buffer, size_t additional) {
  if (additional <= buffer.capacity - buffer.len) return buffer;
  if (additional > kMaxCapacity - buffer.len) panic("capacity overflow");
  size_t wanted = buffer.len + additional;
  size_t doubled = buffer.capacity > kMaxCapacity / 2 ? kMaxCapacity : buffer.capacity * 2;
  size_t capacity = wanted;
  if (doubled > capacity) capacity = doubled;
  if (capacity < 8) capacity = 8;
  void* memory = buffer.capacity == 0 ? std::malloc(capacity) : std::realloc(buffer.data, capacity);
  if (memory == nullptr) std::abort();
  buffer.data = static_cast<uint8_t*>(memory);
  buffer.capacity = capacity;
  return buffer;
}

extern "C" void plugin_drop(Buffer buffer) {
  if (buffer.capacity != 0) std::free(buffer.data);
}

Buffer empty_buffer() noexcept { return Buffer{dangling(), 0, 0, &plugin_reserve, &plugin_drop}; }

void release(Buffer& buffer) noexcept {
  Buffer old = std::exchange(buffer, empty_buffer());
  old.drop(old);
}

void reserve(Buffer& buffer, size_t n) {
  if (buffer.capacity - buffer.len >= n) return;
  Buffer old = std::exchange(buffer, empty_buffer());
  Buffer grown;
  try {
    grown = old.reserve(old, n);
  } catch (...) {
    // A reserve that refused ("capacity overflow") left the memory as it was.
    buffer = old;
    throw;
  }
  Buffer stand_in = std::exchange(buffer, grown);
  stand_in.drop(stand_in);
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
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  put_bytes(buffer, bytes, 4);
}

void put_size(Buffer& buffer, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  put_bytes(buffer, bytes, 8);
}

void put_text(Buffer& buffer, std::string_view text) {
  put_size(buffer, text.size());
  put_bytes(buffer, text.data(), text.size());
}

}  // namespace zarn_derive::bridge
