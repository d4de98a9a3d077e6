// The client entry: one derive invocation from the compiler's bridge
// configuration to the success or panic reply.
#include "host/entry/run.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/bridge/bridge.hpp"
#include "host/symbol/symbol.hpp"

namespace zarn_derive {

namespace {

// The panic hook's state. The served language prints a panic from a process-
// wide hook at the moment it is raised; the compiler's client replaces that hook
// once per process with one that stays silent during an invocation unless the
// first invocation asked for panics to be shown, since the text reaches the
// compiler in the panic reply anyway. C++ has no such hook: a panic here is an
// exception, and every one raised during an invocation ends in `run_client`'s
// catch. So the hook is that catch: it prints the text to stderr when the first
// invocation's force-show flag was set (kept under a once-guard, never changed
// by later invocations) and prints nothing otherwise. Failures the compiler
// reported in a reply are raised again without running the hook, as there.
// Panics outside an invocation never reach this code and propagate to the
// caller as ordinary exceptions.
struct PanicHook {
  std::once_flag installed;
  bool force_show = false;
};

PanicHook& HIDE_PANICS_DURING_EXPANSION() {
  static PanicHook hook;
  return hook;
}

void maybe_install_panic_hook(bool force_show) {
  PanicHook& hook = HIDE_PANICS_DURING_EXPANSION();
  std::call_once(hook.installed, [&] { hook.force_show = force_show; });
}

// A panic's payload as the reply carries it: its text, or none.
using PanicMessage = std::optional<std::string>;

void run_hook(const PanicMessage& message) noexcept {
  if (!HIDE_PANICS_DURING_EXPANSION().force_show) return;
  std::fprintf(stderr, "proc-macro derive panicked: %s\n",
               message ? message->c_str() : "Box<dyn Any>");
}

void put_panic_message(Buffer& buffer, const PanicMessage& message) {
  if (!message) {
    bridge::put_u8(buffer, 1);
    return;
  }
  bridge::put_u8(buffer, 0);
  bridge::put_text(buffer, *message);
}

}  // namespace

Buffer run_client(BridgeConfig config, DeriveFn derive) noexcept {
  // The entry's buffer: the input first, later the request buffer taken back.
  Buffer buffer = config.input;
  PanicMessage message;
  bool succeeded = false;
  try {
    maybe_install_panic_hook((config.force_show_panics & 1) != 0);
    invalidate_all();

    bridge::Reader input(buffer.data, buffer.len);
    bridge::ExpnGlobals globals{};
    globals.def_site = input.span();
    globals.call_site = input.span();
    globals.mixed_site = input.span();
    uint32_t input_handle = input.handle();

    uint32_t output = 0;
    {
      bridge::Bridge bridge(std::exchange(buffer, bridge::empty_buffer()), config.dispatch,
                            config.env, globals);
      {
        // Every stream of the derive, its output included, lives and dies in
        // this scope, while the compiler can still take the handles back.
        bridge::RestoreOnDrop restore(&bridge);
        TokenStream result = derive(TokenStream::from_handle(input_handle));
        output = result.take_handle();
      }
      Buffer stand_in = std::exchange(buffer, bridge.take_cached());
      stand_in.drop(stand_in);
    }
    buffer.len = 0;
    bridge::put_u8(buffer, 0);
    if (output == 0) {
      bridge::put_u8(buffer, 1);
    } else {
      bridge::put_u8(buffer, 0);
      bridge::put_u32(buffer, output);
    }
    succeeded = true;
  } catch (const bridge::CompilerPanic& p) {
    message = p.message();
  } catch (const Panic& p) {
    message = p.message();
    run_hook(message);
  } catch (const std::exception& e) {
    message = std::string(e.what());
    run_hook(message);
  } catch (...) {
    run_hook(message);
  }
  // A panic from here on leaves this noexcept function and ends the process.
  if (!succeeded) {
    buffer.len = 0;
    bridge::put_u8(buffer, 1);
    put_panic_message(buffer, message);
  }
  invalidate_all();
  return buffer;
}

}  // namespace zarn_derive
