// The client entry: one derive invocation from the compiler's bridge
// configuration to the success or panic reply.
#include "host/entry/run.hpp"

#include <cstdio>
#include "core/maybe.hpp"
#include <string>
#include <utility>

#include "host/bridge/bridge.hpp"
#include "host/symbol/symbol.hpp"

namespace zarn_derive {

namespace {

// The panic hook. A panic is an exception here, and every one raised during an
// invocation ends in `run_client`'s catch, so the hook is that catch: it prints
// the panic's text to stderr when the process's first invocation asked for
// panics to be shown, and nothing otherwise, since the compiler gets the text
// in the panic reply and reports it itself. The first invocation's flag is
// kept: the first invocation sets the process's mark once (an atomic
// exchange from "unset"); later invocations do not change it. A failure that the compiler reported in
// a reply is raised again without the hook. Panics outside an invocation
// never reach this code: they propagate to their caller as ordinary
// exceptions.
enum : uint8_t { kHookUnset = 0, kHookHide = 1, kHookShow = 2 };

// The hook the first invocation installed, or kHookUnset.
uint8_t HIDE_PANICS_DURING_EXPANSION = kHookUnset;

void maybe_install_panic_hook(bool force_show) {
  uint8_t unset = kHookUnset;
  __atomic_compare_exchange_n(&HIDE_PANICS_DURING_EXPANSION, &unset,
                              force_show ? kHookShow : kHookHide, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
}

// A panic's payload as the reply carries it: its text, or none.
using PanicMessage = Maybe<std::string>;

void run_hook(const PanicMessage& message) noexcept {
  if (__atomic_load_n(&HIDE_PANICS_DURING_EXPANSION, __ATOMIC_ACQUIRE) != kHookShow) return;
  std::fprintf(stderr, "proc-macro derive panicked: %s\n",
               message ? message->c_str() : "Box<dyn Any>");
}

// A copy of a panic's text; none when even the copy cannot be made.
PanicMessage copy_text(const Maybe<std::string>& text) noexcept {
  try {
    return text;
  } catch (...) {
    return kNothing;
  }
}

// The message of the exception being handled, with the hook run for it unless
// it is a failure that the compiler reported.
PanicMessage caught_message() noexcept {
  try {
    throw;
  } catch (const bridge::CompilerPanic& p) {
    return copy_text(p.message());
  } catch (const Panic& p) {
    PanicMessage message = copy_text(p.message());
    run_hook(message);
    return message;
  } catch (const std::exception& e) {
    PanicMessage message;
    try {
      message.emplace(e.what());
    } catch (...) {
    }
    run_hook(message);
    return message;
  } catch (...) {
    run_hook(kNothing);
    return kNothing;
  }
}

void put_panic_message(Buffer& buffer, const PanicMessage& message) {
  if (!message) {
    bridge::put_u8(buffer, 1);
    return;
  }
  bridge::put_u8(buffer, 0);
  bridge::put_text(buffer, *message);
}

// Writes the panic reply into `buffer`, cleared first. When the buffer's owner
// cannot grow it for the text, the reply goes without text (two bytes); when
// not even those fit, the buffer is released and the fixed two-byte reply of
// the plug-in takes its place. A failed write leaves `buffer` valid and owned
// (see `bridge::reserve`).
void put_panic_reply(Buffer& buffer, const PanicMessage& message) noexcept {
  try {
    buffer.len = 0;
    bridge::put_u8(buffer, 1);
    put_panic_message(buffer, message);
    return;
  } catch (...) {
  }
  try {
    buffer.len = 0;
    bridge::put_u8(buffer, 1);
    bridge::put_u8(buffer, 1);
    return;
  } catch (...) {
  }
  bridge::release(buffer);
  buffer = bridge::fixed_panic_reply();
}

// The largest success reply: byte 0, byte 0, the output handle.
constexpr size_t kSuccessReplySize = 6;

}  // namespace

Buffer run_client(BridgeConfig config, DeriveFn derive) noexcept {
  // The entry's buffer: the input first, later the request buffer taken back.
  Buffer buffer = config.input;
  try {
    maybe_install_panic_hook((config.force_show_panics & 1) != 0);
    invalidate_all();

    bridge::Reader input(buffer.data, buffer.len);
    bridge::ExpnGlobals globals{};
    globals.def_site = input.span();
    globals.call_site = input.span();
    globals.mixed_site = input.span();
    uint32_t input_handle = input.handle();

    bridge::Bridge bridge(std::exchange(buffer, bridge::empty_buffer()), config.dispatch, config.env,
                          globals);
    // Every stream of the derive, its output included, lives and dies in this
    // scope, while the compiler can still take the handles back.
    bridge::RestoreOnDrop restore(&bridge);
    TokenStream result = derive(TokenStream::from_handle(input_handle));
    Buffer stand_in = std::exchange(buffer, bridge.take_cached());
    stand_in.drop(stand_in);
    buffer.len = 0;
    // Room for the reply before the output's handle leaves `result`: when the
    // buffer cannot grow, the panic passes `result`, which gives the handle
    // back.
    bridge::reserve(buffer, kSuccessReplySize);
    uint32_t output = result.take_handle();
    bridge::put_u8(buffer, 0);
    if (output == 0) {
      bridge::put_u8(buffer, 1);
    } else {
      bridge::put_u8(buffer, 0);
      bridge::put_u32(buffer, output);
    }
  } catch (...) {
    put_panic_reply(buffer, caught_message());
  }
  try {
    invalidate_all();
  } catch (...) {
    // Only a symbol table in use refuses, and none is in use here.
  }
  return buffer;
}

}  // namespace zarn_derive
