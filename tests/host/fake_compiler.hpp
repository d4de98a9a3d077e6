// An in-process fake of the compiler's side of the bridge, speaking either
// dialect. It keeps its own store of streams (server-side trees holding texts,
// independent of the plug-in's symbol table), hands out handles and spans,
// decodes every request, answers it, and reports misuse through the running
// test (ADD_FAILURE): a handle used after release, a handle never given back,
// a zero span, a malformed request, a buffer released by the wrong owner.
// Tests can make it answer with failure replies or with raw reply bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/bridge/bridge.hpp"
#include "host/token/token.hpp"
#include "host/entry/run.hpp"

namespace zarn_derive::testing {

enum class Wire { Flat, Grouped };

// Names the instances of a test parameterized by the dialect.
inline std::string wire_name(const ::testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::Flat ? "Flat" : "Grouped";
}

// A request kind, as the fake decoded it.
enum class Req : uint8_t {
  LiteralFromStr,
  Drop,
  Clone,
  FromStr,
  ToString,
  FromTree,
  ConcatTrees,
  ConcatStreams,
  IntoTrees,
  SpanDebug,
  ResolvedAt,
  CheckIdent,
};
inline constexpr size_t kReqCount = 12;

// A token tree on the fake compiler's side.
struct FTree {
  enum class Kind : uint8_t { Group, Punct, Ident, Literal };
  Kind kind = Kind::Punct;
  uint8_t delimiter = 0;  // group
  std::vector<FTree> inner;
  uint32_t open = 0, close = 0;  // group
  uint32_t span = 0;
  char ch = 0;  // punctuation
  bool joint = false;
  std::string text;  // identifier, literal
  bool raw = false;
  uint8_t lit_kind = 0, hashes = 0;
  std::optional<std::string> suffix;

  static FTree group(uint8_t delimiter, std::vector<FTree> inner, uint32_t span);
  static FTree punct(char ch, bool joint, uint32_t span);
  static FTree ident(std::string text, uint32_t span, bool raw = false);
  static FTree literal(uint8_t kind, std::string text, uint32_t span,
                       std::optional<std::string> suffix = std::nullopt, uint8_t hashes = 0);
  bool operator==(const FTree&) const = default;
};
using FStream = std::vector<FTree>;

// Builds expected or raw bytes: little-endian numbers, sized texts.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& size(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& text(std::string_view s) {
    size(s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A request's prefix in `wire` for `op`.
  Bytes& prefix(Wire wire, Req op);
};

// Prints trees the way the fake answers a to-string request: tokens apart by
// one blank, none after joint punctuation.
std::string print(const FStream& trees);

// What a reserve call on the returned buffer did: grew it, refused by handing
// back the same buffer untouched, or anything else.
enum class ReserveProbe { Grown, Refused, Broken };

// The outcome of one run of the run function.
struct Outcome {
  bool ok = false;          // success reply
  uint32_t output = 0;      // success: the output handle, 0 when empty
  FStream output_trees;     // success: the output stream's trees
  bool has_message = false; // panic reply with text
  std::string message;
  std::vector<uint8_t> reply;     // the reply bytes
  bool reply_in_fake_buffer = false;  // the returned buffer belongs to the fake
  std::vector<ReserveProbe> probes;   // one per entry of `reserve_probes`
};

class FakeCompiler {
 public:
  // Also switches the plug-in's active dialect to `wire` (until destroyed).
  explicit FakeCompiler(Wire wire);
  // Reports buffers and handles never given back.
  ~FakeCompiler();
  FakeCompiler(const FakeCompiler&) = delete;
  FakeCompiler& operator=(const FakeCompiler&) = delete;

  Wire wire() const { return wire_; }

  // The store.
  uint32_t add_stream(FStream trees);
  const FStream& stream(uint32_t handle) const;
  bool live(uint32_t handle) const { return store_.count(handle) != 0; }
  size_t live_count() const { return store_.size(); }
  // Takes a handle out of the store without it counting as a leak.
  FStream take(uint32_t handle);

  // The next request (of kind `op`, or of any kind) gets a failure reply, or
  // these raw reply bytes instead of its answer; the request is still carried
  // out (its consumed handles are consumed).
  void fail_next(std::optional<Req> op, std::optional<std::string> text);
  void reply_next(std::optional<Req> op, std::vector<uint8_t> bytes);
  // Groups with an empty inner stream come back without a stream handle.
  bool empty_groups_without_stream = false;
  // Replies go into a new buffer of exactly their size (the request buffer is
  // released through its own drop function) instead of the request's buffer.
  bool fresh_reply_buffers = false;
  // The next call of the fake's reserve function throws a Panic.
  bool throw_in_next_reserve = false;
  // The fake's reserve function cannot grow: it hands the buffer back as given.
  bool refuse_reserve = false;
  // Sizes for which the run's returned buffer is grown through its own reserve
  // function, in order, before it is dropped (outcome: `Outcome::probes`).
  std::vector<size_t> reserve_probes;

  // Where misuse is reported: the running test (ADD_FAILURE) unless set.
  std::function<void(const std::string&)> on_misuse;
  // Sees every reply before it is sent, with the request's index in
  // `requests()`, and returns true when it changed the bytes. A changed reply
  // lifts two checks, since the plug-in owns whatever it was given: a handle
  // made by that request need not come back, and a number found anywhere in
  // the changed bytes may come back or be used even when the fake never gave
  // it out or took it back already. Text and characters the plug-in passes on
  // are not checked from then on.
  std::function<bool(size_t index, std::vector<uint8_t>& reply)> mutate_reply;
  // The same for the run's input bytes, changed by the caller, and the input
  // handle that they were made for.
  void changed_input(const std::vector<uint8_t>& bytes, uint32_t handle);

  // Counters and the request log.
  int count(Req op) const { return counts_[static_cast<size_t>(op)]; }
  int total() const;
  void reset_counts();
  const std::vector<std::vector<uint8_t>>& requests() const { return requests_; }
  int reserve_calls = 0;  // of the fake's buffers
  int drop_calls = 0;
  // Pairs (location, resolution) of resolved_at requests, with the answer.
  struct Resolved {
    uint32_t location, resolution, answer;
  };
  std::vector<Resolved> resolved;

  // The spans it sends with the input.
  uint32_t def_site = 1, call_site = 2, mixed_site = 3;

  // A buffer allocated by the fake, holding `bytes`.
  Buffer make_buffer(const std::vector<uint8_t>& bytes, size_t capacity = 0);

  // Runs `derive` through the run function with `input` as the input stream.
  // Afterwards every handle must have been given back.
  Outcome run(DeriveFn derive, const FStream& input, bool force_show = false);
  // The same with raw input bytes (the input handle, if any, is not checked).
  Outcome run_raw(DeriveFn derive, const std::vector<uint8_t>& input, bool force_show = false);
  // The same through a run function of its own (a library's entry, which
  // calls the run function with its derive), as a compiler calls it.
  using EntryFn = Buffer (*)(BridgeConfig config);
  Outcome run_entry(EntryFn entry, const FStream& input);

  // A bridge connected to this fake on the current thread, for calling token
  // operations directly. Destroy it before the fake.
  class Session {
   public:
    explicit Session(FakeCompiler& fake);
    ~Session();
    bridge::Bridge& bridge() { return bridge_; }

   private:
    bridge::Bridge bridge_;
    bridge::RestoreOnDrop connect_;
  };

  static Buffer dispatch(void* env, Buffer request);

 private:
  Buffer answer(Buffer request);
  std::vector<uint8_t> run_input(const FStream& input);
  Outcome finish(Buffer reply);
  uint32_t new_handle(FStream trees);
  uint32_t new_span() { return next_span_++; }

  struct Fault {
    std::optional<Req> op;
    bool raw = false;
    std::optional<std::string> text;
    std::vector<uint8_t> bytes;
  };

  Wire wire_;
  const bridge::Dialect* previous_dialect_;
  std::map<uint32_t, FStream> store_;
  std::set<uint32_t> released_;
  uint32_t next_handle_ = 1;
  uint32_t next_span_ = 100;
  std::vector<Fault> faults_;
  int counts_[kReqCount] = {};
  std::vector<std::vector<uint8_t>> requests_;
  bool mutated_ = false;                // some reply (or the input) was changed
  std::set<uint32_t> maybe_delivered_;  // handles that need not come back
  std::set<uint32_t> allowed_;          // numbers a changed reply carried
  void note_changed_bytes(const std::vector<uint8_t>& bytes);

 public:
  std::set<uint8_t*> buffers_;  // live allocations of the fake (its buffer functions use it)
};

// Trees the way the fake lexes `TokenStream::from_str` text, every token at
// `span`; throws std::invalid_argument for text it cannot lex.
FStream lex_text(const std::string& text, uint32_t span);

// In-process token trees as the fake compiler's trees. `fake_trees` numbers
// the spans from `next_span` on (a group's inner trees first, then its whole,
// open and close spans); `fake_trees_at` gives every token `span`.
FStream fake_trees(const std::vector<TokenTree>& trees, uint32_t& next_span);
FStream fake_trees_at(const std::vector<TokenTree>& trees, uint32_t span);

// The fake's buffer functions: reserve grows to exactly the length wanted.
extern "C" Buffer fake_reserve(Buffer buffer, size_t additional);
extern "C" void fake_drop(Buffer buffer);

}  // namespace zarn_derive::testing
