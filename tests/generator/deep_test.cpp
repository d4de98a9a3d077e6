// The generator's passes over an item nested as deep as its input: macro
// arguments, which the parser keeps as written.
#include <gtest/gtest.h>

#include <string>

#include "generator/lib.hpp"
#include "syntax/parser.hpp"
#include "tests/support/deep.hpp"

namespace zarn_derive {
namespace {

using testing::repeat;

constexpr std::size_t kDeep = 100'000;

TEST(DeepItem, RefusedBoundQuotesMacroArgumentsOfAnyDepth) {
  std::string args = repeat("(", kDeep) + repeat(")", kDeep);
  std::string source = "struct S<'x, T: Iterator<Item = &'x [u8; m!(" + args + ")]>> { t: T, r: &'x u8 }";
  ParseResult<DeriveItem> item = parse_derive_item(TokenStream::from_str(source));
  ASSERT_TRUE(item.ok()) << item.error().display();
  DeriveResult result = viradedi_derive_impl(item.value());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "derive(Viradedi) cannot erase `'x` from the bound `Iterator<Item = &'x[u8; m!(" + args +
                ")]>`: it fixes an associated type by `'x`, and no type meets it both for `'static` and for a "
                "shorter lifetime");
}

}  // namespace
}  // namespace zarn_derive
