// Numbers in decimal: every digit, none left out at the edges of the width.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "core/decimal.hpp"

namespace zarn_derive {
namespace {

TEST(Decimal, WritesEveryDigitOnce) {
  struct Case {
    uint64_t n;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {109, "109"}, {4294967295u, "4294967295"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decimal(c.n).view(), c.text) << c.n;
}

}  // namespace
}  // namespace zarn_derive
