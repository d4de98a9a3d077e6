// A number written in decimal without a string: for names and messages that
// carry a count or an index.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarn_derive {

// Defined here, not in a source of core: the host's messages use it too, and
// the host is linked below core.
class Decimal {
 public:
  explicit Decimal(uint64_t n) {
    uint8_t at = sizeof(digits_);
    do {
      digits_[--at] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    begin_ = at;
  }
  std::string_view view() const { return std::string_view(digits_ + begin_, sizeof(digits_) - begin_); }

 private:
  char digits_[20];  // the digits end the buffer
  uint8_t begin_;
};

}  // namespace zarn_derive
