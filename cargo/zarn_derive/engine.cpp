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
// adapter is whether it still holds a group's stream.
extern "C" {
struct ZarnTreeRecord {
  uint32_t span;      // punctuation, identifier: its span; group: its whole span
  uint32_t open;      // group: its open and close spans
  uint32_t close;
  uint32_t stream;    // group: its stream's handle, 0 for the empty stream
  uint32_t text_at;   // identifier: where its text starts in the message
  uint32_t text_len;
  uint8_t kind;       // the tree tag: 0 group, 1 punctuation, 2 identifier
  uint8_t value;      // group: the delimiter tag; punctuation: the character
  uint8_t flag;       // punctuation: joint; identifier: raw
  uint8_t padding;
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

// Reads up to `max` trees of `bytes[..len]` from `*pos` into `out` and moves
// `*pos` past them; returns how many. It stops before the first tree that is
// not a punctuation mark, an identifier of ASCII text or a group whose tags,
// lengths and handles are all well-formed and whose spans are among the
// adapter's `spans` (numbered 1 to `spans`): the adapter reads that one
// itself, and reports what is wrong with it in the order of its reader.
extern "C" size_t zarn_scan_trees(const uint8_t* bytes, size_t len, size_t* pos, size_t max,
                                  uint32_t spans, ZarnTreeRecord* out) noexcept {
  // A span is known when it is 1 to `spans`: 0 wraps past every count.
  auto known = [spans](uint32_t span) { return span - 1 < spans; };
  size_t p = *pos;
  size_t n = 0;
  // Offsets travel as 32 bits.
  if (len > UINT32_MAX) return 0;
  while (n < max && p < len) {
    const uint8_t* t = bytes + p;
    const size_t left = len - p;
    ZarnTreeRecord r{};
    if (t[0] == 1) {  // tag, character, joint, span
      if (left < 7 || t[2] > 1) break;
      r.span = record_le32(t + 3);
      if (!known(r.span)) break;
      r.kind = 1;
      r.value = t[1];
      r.flag = t[2];
      p += 7;
    } else if (t[0] == 2) {  // tag, text size, text, raw, span
      if (left < 9) break;
      const uint64_t size = uint64_t{record_le32(t + 1)} | uint64_t{record_le32(t + 5)} << 32;
      if (size > left - 9 || left - 9 - size < 5) break;
      const uint8_t* text = t + 9;
      uint8_t high = 0;
      for (const uint8_t* c = text; c != text + size; ++c) high |= *c;
      if (high >= 0x80 || text[size] > 1) break;
      r.span = record_le32(text + size + 1);
      if (!known(r.span)) break;
      r.kind = 2;
      r.flag = text[size];
      r.text_at = static_cast<uint32_t>(p + 9);
      r.text_len = static_cast<uint32_t>(size);
      p += 9 + static_cast<size_t>(size) + 5;
    } else if (t[0] == 0) {  // tag, delimiter, optional stream, open, close, whole
      if (left < 3 || t[1] > 3 || t[2] > 1 || left < (t[2] == 0 ? 19u : 15u)) break;
      const uint8_t* q = t + 3;
      if (t[2] == 0) {
        r.stream = record_le32(q);
        if (r.stream == 0) break;
        q += 4;
      }
      r.open = record_le32(q);
      r.close = record_le32(q + 4);
      r.span = record_le32(q + 8);
      if (!known(r.open) || !known(r.close) || !known(r.span)) break;
      r.kind = 0;
      r.value = t[1];
      p = static_cast<size_t>(q + 12 - bytes);
    } else {
      break;
    }
    out[n++] = r;
  }
  *pos = p;
  return n;
}
