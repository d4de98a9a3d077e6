// The generated data of canonical normalization, each table sorted by its
// first field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn_derive::unicode::tables {

struct CombiningClass {
  char32_t lo, hi;
  uint8_t ccc;  // never 0: characters not listed have class 0
};

// A canonical decomposition into one character (second 0) or two.
struct Decomposition {
  char32_t ch, first, second;
};

// A primary composite: first + second composes into `ch`.
struct Composition {
  char32_t first, second, ch;
};

extern const CombiningClass kCombiningClasses[];
extern const Decomposition kDecompositions[];
extern const Composition kCompositions[];
extern const std::size_t kCombiningClassCount;
extern const std::size_t kDecompositionCount;
extern const std::size_t kCompositionCount;

}  // namespace zarn_derive::unicode::tables
