// The refusal value and the result that carries it: entries keep their order
// and texts through combining, copying, moving and assigning; a result holds
// exactly one of a value and an error and panics when read as the other.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/derive_error.hpp"
#include "core/result.hpp"
#include "tests/host/panic_text.hpp"

namespace zarn_derive {
namespace {

// The entries' texts and starting columns, in order.
std::vector<std::string> texts(const DeriveError& e) {
  std::vector<std::string> out;
  for (const ErrorEntry& entry : e.entries()) {
    out.push_back(entry.text + "@" + std::to_string(entry.start.column()));
  }
  return out;
}

Span at_column(uint32_t column) { return Span::in_source(column, column + 1, 1, column); }

// `n` entries, "e0" at column 0 to "e<n-1>" at column n-1, combined in turn.
DeriveError numbered(uint32_t n) {
  DeriveError e = DeriveError::at(at_column(0), "e0");
  for (uint32_t i = 1; i < n; ++i) e.combine(DeriveError::at(at_column(i), "e" + std::to_string(i)));
  return e;
}

std::vector<std::string> expected(uint32_t n) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back("e" + std::to_string(i) + "@" + std::to_string(i));
  return out;
}

TEST(DeriveError, EntriesKeepTheirOrderThroughCopiesMovesAndAssignments) {
  // 1 entry, a few, and enough to grow the storage several times.
  for (uint32_t n : {1u, 2u, 3u, 5u, 17u, 100u}) {
    DeriveError made = numbered(n);
    ASSERT_EQ(made.entries().size(), n);
    EXPECT_EQ(texts(made), expected(n)) << n;
    EXPECT_EQ(made.entries().front().text, "e0");
    EXPECT_EQ(made.entries().back().text, "e" + std::to_string(n - 1));

    DeriveError copy(made);  // a deep copy: the original is untouched
    EXPECT_EQ(texts(copy), expected(n));
    EXPECT_EQ(texts(made), expected(n));
    EXPECT_NE(copy.entries().begin(), made.entries().begin());

    DeriveError moved(std::move(copy));
    EXPECT_EQ(texts(moved), expected(n));
    EXPECT_TRUE(copy.entries().empty());  // NOLINT: the moved-from value is empty

    DeriveError assigned = DeriveError::at(at_column(9), "old");
    assigned = made;  // copy-assigned over one entry
    EXPECT_EQ(texts(assigned), expected(n));
    const DeriveError& same = assigned;
    assigned = same;  // self-assignment keeps it
    EXPECT_EQ(texts(assigned), expected(n));

    DeriveError taken = DeriveError::at(at_column(9), "old");
    taken = std::move(assigned);
    EXPECT_EQ(texts(taken), expected(n));
    EXPECT_TRUE(assigned.entries().empty());  // NOLINT

    // Combining appends the other's entries after this one's.
    DeriveError both = DeriveError::at(at_column(50), "first");
    both.combine(made);
    ASSERT_EQ(both.entries().size(), n + 1);
    EXPECT_EQ(both.entries()[0].text, "first");
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(both.entries()[i + 1].text, "e" + std::to_string(i));
    EXPECT_EQ(texts(made), expected(n));  // combined from a copy
  }
}

TEST(DeriveError, DisplayAndDebugReadTheEntries) {
  EXPECT_EQ(numbered(1).display(), "e0");
  EXPECT_EQ(numbered(3).display(), "e0");
  EXPECT_EQ(numbered(1).debug(), "Error(\"e0\")");
  EXPECT_EQ(numbered(3).debug(), "Error([\"e0\", \"e1\", \"e2\"])");
}

TEST(Result, HoldsOneOfValueAndError) {
  Result<std::string> value(std::string(40, 'v'));  // a text past the short-string room
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), std::string(40, 'v'));
  EXPECT_EQ(testing::panic_text([&] { (void)value.error(); }),
            "the error of a result that holds a value");

  Result<std::string> error(numbered(2));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(texts(error.error()), expected(2));
  EXPECT_EQ(testing::panic_text([&] { (void)error.value(); }),
            "the value of a result that holds an error");

  // Copies and moves keep the kind and the contents; the value is movable out.
  Result<std::string> value_copy(value);
  Result<std::string> error_copy(error);
  EXPECT_EQ(value_copy.value(), value.value());
  EXPECT_EQ(texts(error_copy.error()), expected(2));
  Result<std::string> value_moved(std::move(value_copy));
  EXPECT_EQ(value_moved.value(), std::string(40, 'v'));
  std::string out = std::move(value_moved.value());
  EXPECT_EQ(out, std::string(40, 'v'));

  // Assignment switches the kind.
  value_copy = error;
  ASSERT_FALSE(value_copy.ok());
  EXPECT_EQ(texts(value_copy.error()), expected(2));
  error_copy = Result<std::string>(std::string("x"));
  ASSERT_TRUE(error_copy.ok());
  EXPECT_EQ(error_copy.value(), "x");

  // From an lvalue value and a const error.
  const std::string text = "lvalue";
  const DeriveError refusal = numbered(1);
  Result<std::string> from_lvalue(text);
  Result<std::string> from_const_error(refusal);
  EXPECT_EQ(from_lvalue.value(), "lvalue");
  EXPECT_EQ(texts(from_const_error.error()), expected(1));
}

}  // namespace
}  // namespace zarn_derive
