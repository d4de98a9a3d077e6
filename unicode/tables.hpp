// The generated character tables: sorted, disjoint, inclusive code-point ranges.
#pragma once

#include <cstddef>

namespace zarn_derive::unicode::tables {

struct Range {
  char32_t lo, hi;
};

struct RangeTable {
  const Range* ranges;
  std::size_t size;
};

extern const RangeTable xid_start;
extern const RangeTable xid_continue;
// Characters that the standard library's escape_debug writes as \u{..}: not
// printable, or extending a grapheme above U+02FF.
extern const RangeTable unicode_escape;

}  // namespace zarn_derive::unicode::tables
