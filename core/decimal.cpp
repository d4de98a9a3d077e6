/*
 * Fills the buffer from its end backwards: 305 leaves `begin_` at 17, and the do-loop gives 0 one
 * digit.
 */
#include "core/decimal.hpp"

namespace zarn_derive {

Decimal::Decimal(uint64_t n) {
  uint8_t at = sizeof(digits_);
  do {
    digits_[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  begin_ = at;
}

}  // namespace zarn_derive
