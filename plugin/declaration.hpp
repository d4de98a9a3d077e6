// The layouts through which the compiler finds a derive: the exported
// declaration table, its custom-derive records and their helper attributes.
// Shared by the plug-in and the configure-time dialect probe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bridge/buffer.hpp"

namespace zarn_derive {

// The layouts the compiler reads.
extern "C" {
struct HelperAttribute {
  const char* data;
  size_t len;
};

struct DeclarationRecord {
  uint64_t kind;  // 0: custom derive
  const char* name;
  size_t name_len;
  const HelperAttribute* attributes;
  size_t attributes_len;
  uint32_t* counters;
  Buffer (*run)(BridgeConfig);
};

struct DeclarationTable {
  const DeclarationRecord* records;
  size_t count;
};
}
static_assert(sizeof(HelperAttribute) == 16);
static_assert(sizeof(DeclarationRecord) == 56);
static_assert(sizeof(DeclarationTable) == 16);

}  // namespace zarn_derive
