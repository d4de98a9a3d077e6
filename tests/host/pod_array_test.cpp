// The host's plain growable array: growth keeps the contents, the
// operations on size and memory, and the refusal of a size past memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "host/pod_array.hpp"

namespace zarn_derive {
namespace {

struct Pair {
  uint32_t a;
  uint64_t b;
};

TEST(PodArray, GrowingKeepsEveryElementInOrder) {
  PodArray<Pair> v;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.data(), nullptr);
  for (uint32_t i = 0; i < 1000; ++i) v.push(Pair{i, uint64_t{i} * 3});
  ASSERT_EQ(v.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(v[i].a, i);
    ASSERT_EQ(v[i].b, uint64_t{i} * 3);
  }
  EXPECT_EQ(v.back().a, 999u);
  v.pop();
  v.truncate(10);
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(v.back().a, 9u);
  // Truncating to more than the size keeps every element.
  v.truncate(20);
  EXPECT_EQ(v.size(), 10u);
  // Pushing after shrinking reuses the memory and overwrites the old tail.
  const Pair* before = v.data();
  v.push(Pair{77, 0});
  EXPECT_EQ(v.data(), before);
  EXPECT_EQ(v[10].a, 77u);
}

TEST(PodArray, AssignSwapClearAndRelease) {
  PodArray<uint32_t> a, b;
  a.assign(300, 7);
  b.push(1);
  b.push(2);
  ASSERT_EQ(a.size(), 300u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], 7u);
  a.swap(b);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(a[1], 2u);
  EXPECT_EQ(b.size(), 300u);
  b.assign(4, 9);  // smaller: the same memory
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(b[3], 9u);
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_NE(a.data(), nullptr);  // clearing keeps the memory
  a.release();
  EXPECT_EQ(a.data(), nullptr);
  a.push(5);  // and a released array grows again
  EXPECT_EQ(a[0], 5u);
}

TEST(PodArray, ExtendAppendsRunsAcrossGrowth) {
  PodArray<uint8_t> v;
  EXPECT_EQ(v.extend(0), v.data());  // nothing asked: no memory taken
  EXPECT_TRUE(v.empty());
  // Runs of 1..40 bytes, each byte its running index, filled after extending;
  // growth past the capacity several times keeps the earlier runs.
  size_t total = 0;
  for (size_t run = 1; run <= 40; ++run) {
    uint8_t* at = v.extend(run);
    ASSERT_EQ(at, v.data() + total);
    for (size_t i = 0; i < run; ++i) at[i] = static_cast<uint8_t>(total + i);
    total += run;
    ASSERT_EQ(v.size(), total);
  }
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(v[i], static_cast<uint8_t>(i)) << i;
  // Reserving makes room once; extending within it keeps the memory.
  v.truncate(1);
  v.reserve(v.size() + 5000);
  const uint8_t* reserved = v.data();
  v.extend(4000);
  EXPECT_EQ(v.data(), reserved);
  EXPECT_EQ(v.size(), 4001u);
  v.truncate(1);
  const uint8_t* before = v.data();
  v.extend(100);
  EXPECT_EQ(v.data(), before);
  EXPECT_EQ(v.size(), 101u);
  EXPECT_EQ(v[0], 0u);
}

TEST(PodArray, GrowthPastAnyMemoryIsRefused) {
  size_t capacity = 0;
  EXPECT_THROW(pod_grow(nullptr, 0, &capacity, 16, SIZE_MAX / 8), std::bad_alloc);
  EXPECT_THROW(pod_grow(nullptr, SIZE_MAX / 32, &capacity, 16, 1), std::bad_alloc);
  EXPECT_EQ(capacity, 0u);  // a refusal leaves the capacity as it was
  void* p = pod_grow(nullptr, 0, &capacity, 16, 1);
  EXPECT_EQ(capacity, 8u);  // at least 8 elements
  p = pod_grow(p, 8, &capacity, 16, 1);
  EXPECT_EQ(capacity, 16u);  // doubled
  pod_free(p);
}

}  // namespace
}  // namespace zarn_derive
