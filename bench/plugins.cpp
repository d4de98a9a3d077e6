// Two measuring plug-ins, built beside libzarn_derive.so with the same crate
// metadata and declaration-table digits:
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
#include "plugin/declaration.hpp"

#ifndef ZARN_DECLS_DIGITS
#error "ZARN_DECLS_DIGITS must hold the digits of the compiler's declaration-table symbol"
#endif
#ifndef ZARN_PLUGIN_DIALECT
#error "ZARN_PLUGIN_DIALECT must name the compiler's dialect table (kFlatDialect or kGroupedDialect)"
#endif
#define ZARN_DECLS_STR2(x) #x
#define ZARN_DECLS_STR(x) ZARN_DECLS_STR2(x)

namespace zarn_derive {
namespace {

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
Totals TOTALS;

extern "C" Buffer expand1(BridgeConfig config) {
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
TokenStream nothing(TokenStream) { return TokenStream(); }
extern "C" Buffer expand1(BridgeConfig config) {
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  return run_client(config, &nothing);
}
#endif

constexpr char kDeriveName[] = {'V', 'i', 'r', 'a', 'd', 'e', 'd', 'i'};
constexpr char kHelperName[] = {'z', 'a', 'r', 'n'};
constexpr HelperAttribute kHelperAttributes[] = {{kHelperName, sizeof kHelperName}};
uint32_t COUNTERS[3] = {1, 1, 1};
constexpr DeclarationRecord kRecord = {
    0, kDeriveName, sizeof kDeriveName, kHelperAttributes, 1, COUNTERS, &expand1};

}  // namespace
}  // namespace zarn_derive

extern "C" __attribute__((visibility("default"), used))
const zarn_derive::DeclarationTable zarn_declaration_table __asm__(
    "__rustc_proc_macro_decls_" ZARN_DECLS_STR(ZARN_DECLS_DIGITS) "__") = {&zarn_derive::kRecord, 1};
