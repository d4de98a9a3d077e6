// The direct plug-in's composition root: the symbols through which the compiler
// finds the derive (the declaration table, its one custom-derive record and the
// run function), wired to the bridge dialect of the compiler. Compiled once per
// targeted rustc (CMakeLists.txt beside this file), with the digits that rustc
// gave the stub crate as ZARN_DECLS_DIGITS and the name of its dialect table as
// ZARN_PLUGIN_DIALECT; the crate metadata with the same digits is assembled
// beside it.
#include <cstddef>
#include <cstdint>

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

// The run function of the derive: the client entry wrapped around the derive
// entry, speaking the compiler's dialect. Nothing in it throws: `run_client`
// answers every panic with a panic reply.
extern "C" Buffer expand1(BridgeConfig config) noexcept {
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  return run_client(config, &viradedi_derive);
}

constexpr char kDeriveName[] = {'V', 'i', 'r', 'a', 'd', 'e', 'd', 'i'};
constexpr char kHelperName[] = {'z', 'a', 'r', 'n'};
constexpr HelperAttribute kHelperAttributes[] = {{kHelperName, sizeof kHelperName}};

// Used by the compiler only, reached through the record; each 1 at load.
uint32_t COUNTERS[3] = {1, 1, 1};

constexpr DeclarationRecord kRecord = {
    0,    kDeriveName, sizeof kDeriveName, kHelperAttributes, 1,
    COUNTERS, &expand1};

}  // namespace
}  // namespace zarn_derive

extern "C" __attribute__((visibility("default"), used))
const zarn_derive::DeclarationTable zarn_declaration_table __asm__(
    "__rustc_proc_macro_decls_" ZARN_DECLS_STR(ZARN_DECLS_DIGITS) "__") = {&zarn_derive::kRecord, 1};
