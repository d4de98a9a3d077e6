// The direct plug-in's declaration table: the symbols through which the
// compiler finds the derive (the table and its one custom-derive record), naming
// the run function `expand1` that the plug-in links beside it (run_function.cpp
// for the derive, bench/plugins.cpp for the measuring plug-ins). Compiled once per
// targeted rustc (CMakeLists.txt beside this file), with the digits that rustc
// gave the stub crate as ZARN_DECLS_DIGITS; the crate metadata with the same
// digits is assembled beside it.
#include <cstddef>
#include <cstdint>

#include "host/bridge/buffer.hpp"
#include "plugin/declaration.hpp"

#ifndef ZARN_DECLS_DIGITS
#error "ZARN_DECLS_DIGITS must hold the digits of the compiler's declaration-table symbol"
#endif
#define ZARN_DECLS_STR2(x) #x
#define ZARN_DECLS_STR(x) ZARN_DECLS_STR2(x)

namespace zarn_derive {

// The run function, defined in the file linked beside this one.
extern "C" Buffer expand1(BridgeConfig config) noexcept;

namespace {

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
