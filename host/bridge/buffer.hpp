// The 40-byte record in which bytes cross between compiler and plug-in. A buffer
// carries the reserve and drop functions of the side that allocated it and is
// grown and released only through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn_derive {

extern "C" {
struct Buffer {
  uint8_t* data;
  size_t len;
  size_t capacity;
  Buffer (*reserve)(Buffer, size_t);
  void (*drop)(Buffer);
};
}
static_assert(sizeof(Buffer) == 40);

// What the compiler passes the run function, by value.
extern "C" {
struct BridgeConfig {
  Buffer input;
  Buffer (*dispatch)(void* env, Buffer request);
  void* env;
  uint8_t force_show_panics;  // only bit 0 is read
  uint8_t padding[7];
};
}
static_assert(sizeof(BridgeConfig) == 64);

namespace bridge {

// The plug-in's own buffer functions. `plugin_reserve` makes room for
// `additional` more bytes: the new capacity is the largest of 8, twice the old
// capacity and length plus `additional`, contents carried over; past the
// largest size it panics with "capacity overflow", and a failed allocation ends
// the process. `plugin_drop` frees the memory unless the capacity is 0.
extern "C" Buffer plugin_reserve(Buffer buffer, size_t additional);
extern "C" void plugin_drop(Buffer buffer);

// An empty plug-in buffer: data pointer 1, length 0, capacity 0.
Buffer empty_buffer() noexcept;

// Releases `buffer` through its own drop function and leaves an empty plug-in
// buffer in its place.
void release(Buffer& buffer) noexcept;

// Makes room for `n` more bytes: when fewer remain, the buffer is replaced by
// what its own reserve function returns, with an empty plug-in buffer standing
// in during the call (released afterwards through its drop function).
void reserve(Buffer& buffer, size_t n);

// Writers: each value takes one capacity check, then its bytes go at offset
// length. Numbers are little-endian.
void put_u8(Buffer& buffer, uint8_t value);
void put_u32(Buffer& buffer, uint32_t value);
void put_size(Buffer& buffer, uint64_t value);
void put_bytes(Buffer& buffer, const void* bytes, size_t n);
// Text: its byte length as a size, then the bytes.
void put_text(Buffer& buffer, std::string_view text);

}  // namespace bridge
}  // namespace zarn_derive
