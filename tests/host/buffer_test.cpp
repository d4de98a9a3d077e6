// Buffers: the plug-in's reserve and drop rules, and growth and release
// through the owner's own functions.
#include <gtest/gtest.h>

#include <cstring>

#include "host/bridge/buffer.hpp"
#include "host/panic.hpp"
#include "tests/host/fake_compiler.hpp"

namespace zarn_derive {
namespace {

using bridge::empty_buffer;

TEST(PluginBuffer, EmptyBufferIsDanglingAndOwnedByThePlugin) {
  Buffer b = empty_buffer();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data), 1u);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.reserve, &bridge::plugin_reserve);
  EXPECT_EQ(b.drop, &bridge::plugin_drop);
  b.drop(b);  // capacity 0: nothing to free
}

TEST(PluginBuffer, ReserveTakesTheLargestOfEightDoubleAndWanted) {
  struct Case {
    size_t start_capacity, len, wanted, expected;
  };
  const Case cases[] = {
      {0, 0, 1, 8},      // at least 8
      {0, 0, 20, 20},    // length plus wanted
      {8, 8, 1, 16},     // twice the capacity
      {16, 10, 30, 40},  // length plus wanted beats doubling
      {16, 10, 6, 16},   // fits: unchanged
  };
  for (const Case& c : cases) {
    Buffer b = empty_buffer();
    if (c.start_capacity != 0) {
      b = bridge::plugin_reserve(b, c.start_capacity);
      ASSERT_EQ(b.capacity, std::max<size_t>(8, c.start_capacity));
      b.capacity = c.start_capacity;  // exact starting point (memory is at least this big)
    }
    std::memset(b.data, 'x', c.len);
    b.len = c.len;
    b = bridge::plugin_reserve(b, c.wanted);
    EXPECT_EQ(b.capacity, c.expected) << c.start_capacity << " " << c.len << " " << c.wanted;
    EXPECT_EQ(b.len, c.len);
    for (size_t i = 0; i < c.len; ++i) ASSERT_EQ(b.data[i], 'x');  // contents carried over
    b.drop(b);
  }
}

TEST(PluginBuffer, GrowingPastTheLargestSizePanics) {
  Buffer b = bridge::plugin_reserve(empty_buffer(), 4);
  b.len = 4;
  try {
    b = bridge::plugin_reserve(b, SIZE_MAX - 2);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "capacity overflow");
  }
  EXPECT_EQ(b.len, 4u);
  b.drop(b);
}

TEST(PluginBuffer, WritersAreLittleEndianAndGrowByThePluginRule) {
  Buffer b = empty_buffer();
  bridge::put_u8(b, 0xAB);
  EXPECT_EQ(b.capacity, 8u);
  bridge::put_u32(b, 0x01020304);
  bridge::put_size(b, 0x1122334455667788ULL);  // 13 bytes: doubles to 16
  EXPECT_EQ(b.capacity, 16u);
  bridge::put_text(b, "hey");
  ASSERT_EQ(b.len, 24u);
  testing::Bytes want;
  want.u8(0xAB).u32(0x01020304).size(0x1122334455667788ULL).text("hey");
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.len), want.b);
  bridge::release(b);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.drop, &bridge::plugin_drop);
}

TEST(ForeignBuffer, GrowsOnlyThroughItsOwnReserveWithOneCheckPerValue) {
  testing::FakeCompiler fake(testing::Wire::Flat);
  Buffer b = fake.make_buffer({}, 2);
  bridge::put_u8(b, 1);
  bridge::put_u8(b, 2);
  EXPECT_EQ(fake.reserve_calls, 0);
  bridge::put_u32(b, 7);  // one growth for the whole number
  EXPECT_EQ(fake.reserve_calls, 1);
  EXPECT_EQ(b.capacity, 6u);  // the fake grows to exactly what is wanted
  EXPECT_EQ(b.reserve, &testing::fake_reserve);
  bridge::put_text(b, "abcd");  // a size, then the bytes: two checks
  EXPECT_EQ(fake.reserve_calls, 3);
  EXPECT_EQ(b.len, 18u);
  EXPECT_EQ(fake.drop_calls, 0);  // the stand-ins were the plug-in's
  bridge::release(b);
  EXPECT_EQ(fake.drop_calls, 1);
}

TEST(ForeignBuffer, FitsWithoutCallingReserve) {
  testing::FakeCompiler fake(testing::Wire::Flat);
  Buffer b = fake.make_buffer({}, 16);
  bridge::put_size(b, 1);
  bridge::put_u32(b, 2);
  bridge::put_u32(b, 3);
  EXPECT_EQ(fake.reserve_calls, 0);
  bridge::release(b);
}

}  // namespace
}  // namespace zarn_derive
