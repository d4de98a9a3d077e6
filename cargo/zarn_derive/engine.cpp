// The engine's entry for the Cargo package: the run function of the derive,
// which the package's Rust adapter calls with its own dispatch function, as a
// compiler calls the direct plug-in's. Compiled into the package's static
// engine library by its build script; the proc-macro library does not export it.
#include "generator/lib.hpp"
#include "host/bridge/buffer.hpp"
#include "host/bridge/dialect.hpp"
#include "host/entry/run.hpp"
#include "syntax/stack.hpp"

namespace {

struct Invocation {
  zarn_derive::BridgeConfig config;
  zarn_derive::Buffer reply;
};

void run_invocation(void* arg) {
  auto& invocation = *static_cast<Invocation*>(arg);
  invocation.reply = zarn_derive::run_client(invocation.config, &zarn_derive::viradedi_derive);
}

}  // namespace

// The adapter serves the flat dialect, whatever another library in the process
// selected before. The derive runs on the thread's deep stack: at opt-level 0,
// with the adapter's and `proc_macro`'s frames under every request, the
// compiler's stack would end the parse of nesting that rustc takes; without a
// deep stack it runs where it is. `run_client` catches every panic and answers
// with a panic reply, so no C++ exception leaves this function.
extern "C" zarn_derive::Buffer zarn_engine_run(zarn_derive::BridgeConfig config) noexcept {
  zarn_derive::bridge::select_dialect(zarn_derive::bridge::kFlatDialect);
  Invocation invocation{config, {}};
  if (!zarn_derive::syntax::run_on_deep_stack(&run_invocation, &invocation)) run_invocation(&invocation);
  return invocation.reply;
}

// A tree of a concatenation request, its values read and checked here, where
// that costs a few instructions: the adapter runs at the user's opt-level,
// where each read and check of a byte is a dozen. What the checks left to the
// adapter is whether it still holds a group's stream. Only the fields of the
// tree's kind are written.
extern "C" {
struct ZarnTreeRecord {
  uint8_t kind;       // the tree tag: 0 group, 1 punctuation, 2 identifier
  uint8_t value;      // group: the delimiter tag; punctuation: the character
  uint8_t flag;       // punctuation: joint; identifier: raw
  uint8_t padding;
  uint32_t span;      // punctuation, identifier: its span; group: its whole span
  uint32_t text_at;   // identifier: where its text starts in the message
  uint32_t text_len;
  uint32_t stream;    // group: its stream's handle, 0 for the empty stream
  uint32_t open;      // group: its open and close spans
  uint32_t close;
};
}
static_assert(sizeof(ZarnTreeRecord) == 28);

namespace {

// Inlined by hand: -Og, at which the build script compiles the engine for a
// dev profile, leaves small functions as calls.
[[gnu::always_inline]] inline uint32_t record_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// The scans below run for every request and every tree of a derive; at -Og
// they cost twice what they cost optimised, and they are the only functions
// compiled so.
#if defined(__GNUC__) && !defined(__clang__)
#define ZARN_SCAN_OPTIMIZED __attribute__((optimize("O2")))
#else
#define ZARN_SCAN_OPTIMIZED
#endif

// Reads up to `max` trees of `bytes[..len]` from `*pos` into `out` and moves
// `*pos` past them; returns how many. It stops before the first tree that is
// not a punctuation mark, an identifier of ASCII text or a group whose tags,
// lengths and handles are all well-formed and whose spans are among the
// adapter's `spans` (numbered 1 to `spans`): the adapter reads that one
// itself, and reports what is wrong with it in the order of its reader.
extern "C" ZARN_SCAN_OPTIMIZED size_t zarn_scan_trees(const uint8_t* bytes, size_t len, size_t* pos,
                                                      size_t max, uint32_t spans,
                                                      ZarnTreeRecord* out) noexcept {
  // A span is known when it is 1 to `spans`: 0 wraps past every count.
  auto known = [spans](uint32_t span) { return span - 1 < spans; };
  size_t p = *pos;
  size_t n = 0;
  // Offsets travel as 32 bits.
  if (len > UINT32_MAX) return 0;
  while (n < max && p < len) {
    const uint8_t* t = bytes + p;
    const size_t left = len - p;
    ZarnTreeRecord& r = out[n];
    if (t[0] == 1) {  // tag, character, joint, span
      if (left < 7 || t[2] > 1) break;
      const uint32_t span = record_le32(t + 3);
      if (!known(span)) break;
      r.kind = 1;
      r.value = t[1];
      r.flag = t[2];
      r.span = span;
      p += 7;
    } else if (t[0] == 2) {  // tag, text size, text, raw, span
      if (left < 9) break;
      const uint64_t size = uint64_t{record_le32(t + 1)} | uint64_t{record_le32(t + 5)} << 32;
      if (size > left - 9 || left - 9 - size < 5) break;
      const uint8_t* text = t + 9;
      uint8_t high = 0;
      for (const uint8_t* c = text; c != text + size; ++c) high |= *c;
      if (high >= 0x80 || text[size] > 1) break;
      const uint32_t span = record_le32(text + size + 1);
      if (!known(span)) break;
      r.kind = 2;
      r.flag = text[size];
      r.span = span;
      r.text_at = static_cast<uint32_t>(p + 9);
      r.text_len = static_cast<uint32_t>(size);
      p += 9 + static_cast<size_t>(size) + 5;
    } else if (t[0] == 0) {  // tag, delimiter, optional stream, open, close, whole
      if (left < 3 || t[1] > 3 || t[2] > 1 || left < (t[2] == 0 ? 19u : 15u)) break;
      const uint8_t* q = t + 3;
      uint32_t stream = 0;
      if (t[2] == 0) {
        stream = record_le32(q);
        if (stream == 0) break;
        q += 4;
      }
      const uint32_t open = record_le32(q);
      const uint32_t close = record_le32(q + 4);
      const uint32_t whole = record_le32(q + 8);
      if (!known(open) || !known(close) || !known(whole)) break;
      r.kind = 0;
      r.value = t[1];
      r.span = whole;
      r.stream = stream;
      r.open = open;
      r.close = close;
      p = static_cast<size_t>(q + 12 - bytes);
    } else {
      break;
    }
    ++n;
  }
  *pos = p;
  return n;
}

// The head of a concatenation request at `bytes[*pos..len]`: its optional
// base stream (0 for none) and its count of trees. Returns 1 and moves `*pos`
// past the head when both are well-formed (the base's handle not 0, the count
// no more than the bytes left); returns 0 and leaves `*pos` otherwise, for
// the adapter's reader to report what is wrong.
extern "C" ZARN_SCAN_OPTIMIZED int zarn_scan_concat_head(const uint8_t* bytes, size_t len, size_t* pos,
                                                         uint32_t* base, size_t* count) noexcept {
  size_t p = *pos;
  if (p >= len) return 0;
  uint32_t handle = 0;
  if (bytes[p] == 0) {
    if (len - p < 5) return 0;
    handle = record_le32(bytes + p + 1);
    if (handle == 0) return 0;
    p += 5;
  } else if (bytes[p] == 1) {
    p += 1;
  } else {
    return 0;
  }
  if (len - p < 8) return 0;
  const uint64_t n = uint64_t{record_le32(bytes + p)} | uint64_t{record_le32(bytes + p + 4)} << 32;
  p += 8;
  if (n > len - p) return 0;
  *base = handle;
  *count = static_cast<size_t>(n);
  *pos = p;
  return 1;
}

// Replaces the contents of `buffer` with `bytes[..n]`, growing it through its
// owner's reserve function. A reserve function that did not give the room
// asked for ends the process: writing on would run past its memory.
extern "C" ZARN_SCAN_OPTIMIZED void zarn_set_reply(zarn_derive::Buffer* buffer, const uint8_t* bytes,
                                                   size_t n) noexcept {
  buffer->len = 0;
  if (buffer->capacity < n) {
    const zarn_derive::Buffer old = *buffer;
    *buffer = old.reserve(old, n);
  }
  if (buffer->capacity < n || (buffer->data == nullptr && n != 0)) __builtin_abort();
  if (n != 0) std::memcpy(buffer->data, bytes, n);
  buffer->len = n;
}

// The adapter's writes of numbers and texts into its reply: one call each
// instead of a bounds check, a shift and a store per byte at opt-level 0.
// `buf` holds `cap` bytes; a write past them ends the process.

// Writes `value` little-endian at `buf[at..at + 4]`, and at `buf[at..at + 8]`.
extern "C" ZARN_SCAN_OPTIMIZED void zarn_put_u32(uint8_t* buf, size_t cap, size_t at, uint32_t value) noexcept {
  if (at > cap || cap - at < 4) __builtin_abort();
  zarn_derive::bridge::store_u32(buf + at, value);
}
extern "C" ZARN_SCAN_OPTIMIZED void zarn_put_u64(uint8_t* buf, size_t cap, size_t at, uint64_t value) noexcept {
  if (at > cap || cap - at < 8) __builtin_abort();
  zarn_derive::bridge::store_u64(buf + at, value);
}

// Copies `bytes[..n]` to `buf[at..]`.
extern "C" ZARN_SCAN_OPTIMIZED void zarn_put_bytes(uint8_t* buf, size_t cap, size_t at, const uint8_t* bytes,
                                                   size_t n) noexcept {
  if (at > cap || cap - at < n) __builtin_abort();
  if (n != 0) std::memcpy(buf + at, bytes, n);
}
