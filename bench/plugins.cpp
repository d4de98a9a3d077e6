// The run functions of two measuring plug-ins, each linked with the plug-in's
// declaration table (plugin/declaration.cpp) and crate metadata:
//   ZARN_BENCH_TIMED: the derive itself, with the run function timed, and apart
//     from it the compiler's answers to the derive's requests (the dispatch
//     function is wrapped); at exit the process prints
//     "zarn-bench: derives=N ns=T compiler_ns=C requests=R" to stderr.
//   otherwise: the no-op derive, whose run function answers every invocation
//     with an empty stream: what any derive costs the compiler at least.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "generator/lib.hpp"
#include "host/bridge/buffer.hpp"
#include "host/bridge/dialect.hpp"
#include "host/entry/run.hpp"

#ifndef ZARN_PLUGIN_DIALECT
#error "ZARN_PLUGIN_DIALECT must name the compiler's dialect table (kFlatDialect or kGroupedDialect)"
#endif

namespace zarn_derive {

#ifdef ZARN_BENCH_TIMED
// Steady-clock nanoseconds spent in the run function and, within it, in the
// compiler's dispatch function; the calls of each.
struct Totals {
  uint64_t derives = 0;
  uint64_t ns = 0;
  uint64_t compiler_ns = 0;
  uint64_t requests = 0;
  ~Totals() {
    std::fprintf(stderr, "zarn-bench: derives=%llu ns=%llu compiler_ns=%llu requests=%llu\n",
                 static_cast<unsigned long long>(derives), static_cast<unsigned long long>(ns),
                 static_cast<unsigned long long>(compiler_ns),
                 static_cast<unsigned long long>(requests));
  }
};
namespace {
Totals TOTALS;

uint64_t since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// The compiler's dispatch function and environment of the running invocation;
// the derive's requests reach them through `timed_dispatch`. The compiler runs
// one invocation per thread at a time.
struct Dispatch {
  Buffer (*call)(void* env, Buffer request);
  void* env;
};
thread_local Dispatch COMPILER{nullptr, nullptr};

Buffer timed_dispatch(void* env, Buffer request) {
  const auto start = std::chrono::steady_clock::now();
  const Dispatch* compiler = static_cast<const Dispatch*>(env);
  Buffer reply = compiler->call(compiler->env, request);
  TOTALS.compiler_ns += since(start);
  TOTALS.requests++;
  return reply;
}
}  // namespace

extern "C" Buffer expand1(BridgeConfig config) noexcept {
  const auto start = std::chrono::steady_clock::now();
  COMPILER = Dispatch{config.dispatch, config.env};
  config.dispatch = &timed_dispatch;
  config.env = &COMPILER;
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  Buffer reply = run_client(config, &viradedi_derive);
  TOTALS.derives++;
  TOTALS.ns += since(start);
  return reply;
}
#else
namespace {
TokenStream nothing(TokenStream) { return TokenStream(); }
}  // namespace

extern "C" Buffer expand1(BridgeConfig config) noexcept {
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  return run_client(config, &nothing);
}
#endif

}  // namespace zarn_derive

