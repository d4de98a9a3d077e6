// The 40-byte record in which bytes cross between compiler and plug-in. A buffer
// carries the reserve and drop functions of the side that allocated it and is
// grown and released only through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The plug-in's own buffer functions. The compiler calls them through the
// buffer, so they never throw.
//
// `plugin_reserve` makes room for `additional` more bytes: the new capacity is
// the largest of 8, twice the old capacity and length plus `additional`,
// contents carried over. When it cannot (length plus `additional` is past the
// largest allocation, or the allocator has no memory) it refuses by returning
// the buffer exactly as it was given: same memory, contents, length and
// capacity, still released through `plugin_drop`. A caller sees the refusal as
// fewer than `additional` bytes of room and must not write; the plug-in's own
// writers (`reserve` below) raise it as a panic, which becomes a panic reply.
// `plugin_drop` frees the memory unless the capacity is 0.
extern "C" Buffer plugin_reserve(Buffer buffer, size_t additional) noexcept;
extern "C" void plugin_drop(Buffer buffer) noexcept;

// The panic reply without text (bytes 1, 1) in two bytes of the thread's own
// static memory, for when no buffer can be grown to hold even that. Its drop
// function does nothing; its reserve function moves the bytes into a new
// plug-in buffer (or refuses as `plugin_reserve` does).
Buffer fixed_panic_reply() noexcept;

// An empty plug-in buffer: data pointer 1, length 0, capacity 0. Inline: it
// stands in for every buffer in flight, several times per request.
inline Buffer empty_buffer() noexcept {
  return Buffer{reinterpret_cast<uint8_t*>(uintptr_t{1}), 0, 0, &plugin_reserve, &plugin_drop};
}

// Releases `buffer` through its own drop function and leaves an empty plug-in
// buffer in its place.
void release(Buffer& buffer) noexcept;

// The part of `reserve` below for a buffer with too little room.
void reserve_slow(Buffer& buffer, size_t n);

// Makes room for `n` more bytes: when fewer remain, the buffer is replaced by
// what its own reserve function returns, with an empty plug-in buffer standing
// in during the call (released afterwards through its drop function). When the
// owner refused, the buffer it returned stays in place and this panics with
// "capacity overflow" (length plus `n` past the largest allocation) or "memory
// allocation failed". A length past the capacity (a corrupt buffer) has room
// for nothing.
inline void reserve(Buffer& buffer, size_t n) {
  if (buffer.len <= buffer.capacity && buffer.capacity - buffer.len >= n) return;
  reserve_slow(buffer, n);
}

// A number's little-endian bytes at `p` (one store on a little-endian
// machine); returns the position past them. The caller has made the room.
inline uint8_t* store_u32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, &v, 4);
#else
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
  return p + 4;
}
inline uint8_t* store_u64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, &v, 8);
#else
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
  return p + 8;
}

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
