// The run functions of two measuring plug-ins, each linked with the plug-in's
// declaration table (plugin/declaration.cpp) and crate metadata:
//   ZARN_BENCH_TIMED: the derive itself, with the run function timed; at exit
//     the process prints "zarn-bench: derives=N ns=T" to stderr.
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
// Steady-clock nanoseconds spent in the run function, and its calls.
struct Totals {
  uint64_t derives = 0;
  uint64_t ns = 0;
  ~Totals() {
    std::fprintf(stderr, "zarn-bench: derives=%llu ns=%llu\n",
                 static_cast<unsigned long long>(derives), static_cast<unsigned long long>(ns));
  }
};
namespace {
Totals TOTALS;
}  // namespace

extern "C" Buffer expand1(BridgeConfig config) noexcept {
  const auto start = std::chrono::steady_clock::now();
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  Buffer reply = run_client(config, &viradedi_derive);
  const auto stop = std::chrono::steady_clock::now();
  TOTALS.derives++;
  TOTALS.ns += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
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

