// The engine's entry for the Cargo package: the run function of the derive,
// which the package's Rust adapter calls with its own dispatch function, as a
// compiler calls the direct plug-in's. Compiled into the package's static
// engine library by its build script; the proc-macro library does not export it.
#include "generator/lib.hpp"
#include "host/bridge/buffer.hpp"
#include "host/entry/run.hpp"

// `run_client` catches every panic and answers with a panic reply, so no C++
// exception leaves this function.
extern "C" zarn_derive::Buffer zarn_engine_run(zarn_derive::BridgeConfig config) noexcept {
  return zarn_derive::run_client(config, &zarn_derive::viradedi_derive);
}
