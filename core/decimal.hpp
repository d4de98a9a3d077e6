// A number written in decimal without a string: for names and messages that
// carry a count or an index.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarn_derive {

class Decimal {
 public:
  explicit Decimal(uint64_t n);
  std::string_view view() const { return std::string_view(digits_ + begin_, sizeof(digits_) - begin_); }

 private:
  char digits_[20];  // the digits end the buffer
  uint8_t begin_;
};

}  // namespace zarn_derive
