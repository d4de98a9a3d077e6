// The run functions of two measuring plug-ins, each linked with the plug-in's
// declaration table (plugin/declaration.cpp) and crate metadata:
//   ZARN_BENCH_TIMED: the derive itself, with the run function timed, and apart
//     from it the compiler's answers to the derive's requests (the dispatch
//     function is wrapped), and the allocations the plug-in's own code makes
//     during the run function (the link wraps the C allocation functions,
//     through which the C++ runtime linked into the plug-in allocates too);
//     at exit the process prints "zarn-bench: derives=N ns=T compiler_ns=C
//     requests=R allocs=A alloc_bytes=B" to stderr.
//   otherwise: the no-op derive, whose run function answers every invocation
//     with an empty stream: what any derive costs the compiler at least.
#include <chrono>
#include <cstddef>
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
// compiler's dispatch function; the calls of each; the allocation calls made
// by the plug-in during the run function and the bytes they asked for.
struct Totals {
  uint64_t derives = 0;
  uint64_t ns = 0;
  uint64_t compiler_ns = 0;
  uint64_t requests = 0;
  uint64_t allocs = 0;
  uint64_t alloc_bytes = 0;
  ~Totals() {
    std::fprintf(stderr,
                 "zarn-bench: derives=%llu ns=%llu compiler_ns=%llu requests=%llu allocs=%llu "
                 "alloc_bytes=%llu\n",
                 static_cast<unsigned long long>(derives), static_cast<unsigned long long>(ns),
                 static_cast<unsigned long long>(compiler_ns),
                 static_cast<unsigned long long>(requests), static_cast<unsigned long long>(allocs),
                 static_cast<unsigned long long>(alloc_bytes));
  }
};
namespace {
Totals TOTALS;

// Every allocation call of the plug-in's code so far, and the bytes asked for.
uint64_t ALLOCS = 0;
uint64_t ALLOC_BYTES = 0;

void counted(size_t bytes) {
  __atomic_fetch_add(&ALLOCS, 1, __ATOMIC_RELAXED);
  __atomic_fetch_add(&ALLOC_BYTES, bytes, __ATOMIC_RELAXED);
}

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
  const uint64_t allocs = __atomic_load_n(&ALLOCS, __ATOMIC_RELAXED);
  const uint64_t alloc_bytes = __atomic_load_n(&ALLOC_BYTES, __ATOMIC_RELAXED);
  const auto start = std::chrono::steady_clock::now();
  COMPILER = Dispatch{config.dispatch, config.env};
  config.dispatch = &timed_dispatch;
  config.env = &COMPILER;
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  Buffer reply = run_client(config, &viradedi_derive);
  TOTALS.derives++;
  TOTALS.ns += since(start);
  TOTALS.allocs += __atomic_load_n(&ALLOCS, __ATOMIC_RELAXED) - allocs;
  TOTALS.alloc_bytes += __atomic_load_n(&ALLOC_BYTES, __ATOMIC_RELAXED) - alloc_bytes;
  return reply;
}
#endif

}  // namespace zarn_derive

#ifdef ZARN_BENCH_TIMED
// The C allocation functions as the plug-in's code calls them (ld --wrap,
// bench/CMakeLists.txt): counted, then the process's own.
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* memory, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** memory, size_t alignment, size_t size);

void* __wrap_malloc(size_t size) {
  zarn_derive::counted(size);
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  zarn_derive::counted(count * size);
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* memory, size_t size) {
  zarn_derive::counted(size);
  return __real_realloc(memory, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  zarn_derive::counted(size);
  return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** memory, size_t alignment, size_t size) {
  zarn_derive::counted(size);
  return __real_posix_memalign(memory, alignment, size);
}
}
#else
namespace zarn_derive {
namespace {
TokenStream nothing(TokenStream) { return TokenStream(); }
}  // namespace

extern "C" Buffer expand1(BridgeConfig config) noexcept {
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  return run_client(config, &nothing);
}
}  // namespace zarn_derive
#endif

