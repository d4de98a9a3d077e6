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
