// The per-invocation bridge to the compiler and the one-request algorithm.
//
// A `Bridge` holds the cached buffer (reused for every request and reply,
// cleared but never shrunk), the compiler's dispatch function and environment,
// the three spans of the input, and a borrow mark. `BRIDGE_STATE` is the
// thread's slot that points at the running invocation's bridge, if any.
#pragma once

#include <cstdint>
#include "core/maybe.hpp"
#include <string>
#include <string_view>

#include "host/bridge/buffer.hpp"
#include "host/bridge/dialect.hpp"
#include "host/bridge/reader.hpp"
#include "host/panic.hpp"

namespace zarn_derive::bridge {

inline constexpr std::string_view kOutside =
    "procedural macro API is used outside of a procedural macro";
inline constexpr std::string_view kInUse =
    "procedural macro API is used while it's already in use: BorrowMutError";

using DispatchFn = Buffer (*)(void* env, Buffer request);

// The spans the compiler sends with the input.
struct ExpnGlobals {
  uint32_t def_site;
  uint32_t call_site;
  uint32_t mixed_site;
};

class Bridge {
 public:
  Bridge(Buffer cached, DispatchFn dispatch, void* env, ExpnGlobals globals) noexcept
      : cached_(cached), dispatch_(dispatch), env_(env), globals_(globals) {}
  // Releases the cached buffer through its own drop function.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const ExpnGlobals& globals() const { return globals_; }
  bool in_use() const { return in_use_; }
  // Takes the cached buffer out, leaving an empty plug-in buffer in its place.
  Buffer take_cached() noexcept;

 private:
  friend class Request;
  Buffer cached_;
  DispatchFn dispatch_;
  void* env_;
  ExpnGlobals globals_;
  bool in_use_ = false;
};

enum class State { NotConnected, Connected, InUse };
State state() noexcept;
bool connected() noexcept;

// The thread's bridge, checked for use: panics with `kOutside` when this thread
// runs no invocation and with `kInUse` while a request is in flight.
Bridge& usable_bridge();

// Puts `bridge` into the thread's slot, keeping the slot's previous value, and
// puts that value back when it goes away (also while a panic passes).
class RestoreOnDrop {
 public:
  explicit RestoreOnDrop(Bridge* bridge) noexcept;
  ~RestoreOnDrop();
  RestoreOnDrop(const RestoreOnDrop&) = delete;
  RestoreOnDrop& operator=(const RestoreOnDrop&) = delete;

 private:
  Bridge* previous_;
};

// A failure reported by the compiler in a reply, raised again on the plug-in's
// side with the compiler's text (or none).
class CompilerPanic : public Panic {
 public:
  using Panic::Panic;
  ~CompilerPanic() override;
};

// One request. The constructor checks the state, takes the borrow mark, takes
// the cached buffer (an empty plug-in buffer stands in), clears it and writes
// the dialect's prefix for `op`; the arguments then go into `args()`. `send()`
// dispatches and returns a reader over the success value. The destructor makes
// the reply buffer the cached buffer again and frees the mark, so values read
// from the reply must be decoded while the request lives. A failure reply is
// raised as a `CompilerPanic` once the buffer and mark are restored.
class Request {
 public:
  explicit Request(Op op);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  Buffer& args() { return buffer_; }
  Reader send();

 private:
  void finish() noexcept;
  // A failure reply: its text, if any, raised as a CompilerPanic.
  [[noreturn]] void failed(Reader& reply);
  Bridge* bridge_;
  Buffer buffer_;
  bool finished_ = false;
};

}  // namespace zarn_derive::bridge
