// Maybe<T>: present and empty values through copies, moves, assignment and
// reset, for a trivially copyable type and for one that owns memory.
#include "core/maybe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "host/panic.hpp"

namespace zarn_derive {
namespace {

static_assert(std::is_trivially_copyable_v<Maybe<int>>);
static_assert(std::is_trivially_destructible_v<Maybe<int>>);
static_assert(!std::is_trivially_destructible_v<Maybe<std::string>>);

TEST(Maybe, EmptyAndPresentCompare) {
  Maybe<int> none;
  Maybe<int> five = 5;
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(none == kNothing);
  EXPECT_TRUE(five.has_value());
  EXPECT_EQ(*five, 5);
  EXPECT_TRUE(five == 5);
  EXPECT_FALSE(none == 5);
  EXPECT_FALSE(none == five);
  EXPECT_TRUE(five == Maybe<int>(5));
  EXPECT_TRUE(none == Maybe<int>(kNothing));
  EXPECT_EQ(none.value_or(7), 7);
  EXPECT_EQ(five.value_or(7), 5);
}

TEST(Maybe, OwningValueSurvivesCopyMoveAndAssignment) {
  const std::string long_text(100, 'x');  // beyond the small-string buffer
  Maybe<std::string> a = long_text;
  Maybe<std::string> b = a;  // copy
  EXPECT_EQ(*a, long_text);
  EXPECT_EQ(*b, long_text);
  Maybe<std::string> c = static_cast<Maybe<std::string>&&>(b);  // move
  EXPECT_EQ(*c, long_text);
  Maybe<std::string> d;
  d = c;  // copy into empty
  EXPECT_EQ(*d, long_text);
  d = Maybe<std::string>(std::string("short"));  // move into present
  EXPECT_EQ(*d, "short");
  d = Maybe<std::string>();  // empty over present
  EXPECT_FALSE(d.has_value());
  d = kNothing;
  EXPECT_FALSE(d.has_value());
  c = c;  // self-assignment keeps the value
  EXPECT_EQ(*c, long_text);
  EXPECT_EQ(c->size(), 100u);
  c.emplace(3, 'y');
  EXPECT_EQ(*c, "yyy");
  c.reset();
  EXPECT_FALSE(c.has_value());
}

TEST(Maybe, ValueOfNothingPanics) {
  Maybe<int> none;
  EXPECT_THROW((void)none.value(), Panic);
  Maybe<int> one = 1;
  EXPECT_EQ(one.value(), 1);
}

}  // namespace
}  // namespace zarn_derive
