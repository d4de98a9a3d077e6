// Buffers: the plug-in's reserve and drop rules, and growth and release
// through the owner's own functions.
#include <gtest/gtest.h>

#include <cstring>

#include "host/bridge/buffer.hpp"
#include "host/panic.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

using bridge::empty_buffer;
using testing::panic_text;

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

// What the plug-in's reserve cannot give it refuses without throwing: the
// buffer comes back exactly as given, and is still freed by its drop.
TEST(PluginBuffer, ReserveRefusesImpossibleSizesAndFailedAllocationsByHandingTheBufferBack) {
  constexpr size_t kLargest = static_cast<size_t>(PTRDIFF_MAX);
  struct Case {
    const char* name;
    size_t len;
    size_t additional;
  };
  const Case cases[] = {
      {"the largest size_t", 4, SIZE_MAX},
      {"one past the largest allocation", 4, kLargest - 3},
      {"the largest allocation, which the allocator cannot give", 4, kLargest - 4},
      {"more than the largest allocation from an empty buffer", 0, kLargest + 1},
  };
  static_assert(noexcept(bridge::plugin_reserve(Buffer{}, 0)));
  for (const Case& c : cases) {
    Buffer b = bridge::plugin_reserve(empty_buffer(), 8);
    std::memcpy(b.data, "abcdefgh", 8);
    b.len = c.len;
    Buffer back = bridge::plugin_reserve(b, c.additional);
    EXPECT_EQ(back.data, b.data) << c.name;
    EXPECT_EQ(back.len, b.len) << c.name;
    EXPECT_EQ(back.capacity, b.capacity) << c.name;
    EXPECT_EQ(back.reserve, b.reserve) << c.name;
    EXPECT_EQ(back.drop, b.drop) << c.name;
    EXPECT_EQ(std::memcmp(back.data, "abcdefgh", 8), 0) << c.name;
    back.drop(back);
  }
}

TEST(PluginBuffer, ACorruptLengthPastTheCapacityIsRefused) {
  Buffer b = bridge::plugin_reserve(empty_buffer(), 8);
  b.len = 9;
  Buffer back = bridge::plugin_reserve(b, 1);
  EXPECT_EQ(back.data, b.data);
  EXPECT_EQ(back.capacity, 8u);
  back.drop(back);
}

// The plug-in's writers turn a refusal of the buffer's owner into a panic, and
// keep the refused buffer in place, valid and owned.
TEST(Writers, ARefusedGrowthPanicsWithItsReasonAndKeepsTheBuffer) {
  constexpr size_t kLargest = static_cast<size_t>(PTRDIFF_MAX);
  struct Case {
    const char* name;
    bool fake_owner;
    size_t n;
    const char* message;
  };
  const Case cases[] = {
      {"plug-in buffer, past the largest allocation", false, SIZE_MAX, "capacity overflow"},
      {"plug-in buffer, failed allocation", false, kLargest - 4, "memory allocation failed"},
      {"compiler buffer that cannot grow", true, 64, "memory allocation failed"},
      {"compiler buffer, past the largest allocation", true, kLargest, "capacity overflow"},
  };
  for (const Case& c : cases) {
    testing::FakeCompiler fake(testing::Wire::Flat);
    fake.refuse_reserve = true;
    Buffer b = c.fake_owner ? fake.make_buffer({1, 2, 3, 4}, 8) : empty_buffer();
    if (!c.fake_owner) bridge::put_u32(b, 0x04030201);
    uint8_t* data = b.data;
    EXPECT_EQ(panic_text([&] { bridge::reserve(b, c.n); }), c.message) << c.name;
    EXPECT_EQ(b.data, data) << c.name;
    ASSERT_EQ(b.len, 4u) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 4), (std::vector<uint8_t>{1, 2, 3, 4})) << c.name;
    bridge::release(b);
  }
}

TEST(FixedPanicReply, HoldsOneOneGrowsIntoAPluginBufferAndNeedsNoFreeing) {
  Buffer fixed = bridge::fixed_panic_reply();
  ASSERT_EQ(fixed.len, 2u);
  EXPECT_EQ(fixed.data[0], 1);
  EXPECT_EQ(fixed.data[1], 1);
  Buffer same = fixed.reserve(fixed, SIZE_MAX);  // refused: handed back
  EXPECT_EQ(same.data, fixed.data);
  EXPECT_EQ(same.capacity, 2u);
  Buffer grown = fixed.reserve(fixed, 30);
  EXPECT_NE(grown.data, fixed.data);
  EXPECT_GE(grown.capacity, 32u);
  EXPECT_EQ(grown.len, 2u);
  EXPECT_EQ(grown.data[0], 1);
  EXPECT_EQ(grown.data[1], 1);
  EXPECT_EQ(grown.drop, &bridge::plugin_drop);
  grown.drop(grown);
  fixed.drop(fixed);  // nothing to free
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
