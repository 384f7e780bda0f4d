/*
 * Checks that a Result keeps value and error apart even when they share a type, and that it
 * carries structured, move-only and valueless outcomes whole. Reading the side that is not held
 * throws std::bad_variant_access.
 */
#include "runtime/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovrane::runtime {
namespace {

Result<std::string> echo_or_refuse(bool ok, std::string text) {
  if (!ok) return failure(std::move(text));
  return text;
}

TEST(Result, ValueAndErrorOfTheSameTypeStayApart) {
  struct Case {
    bool ok;
    const char* text;
  };
  // The empty texts matter: a Result that judged success by an empty error would take {false, ""}
  // for a value.
  for (const Case c : {Case{true, "x"}, Case{false, "x"}, Case{true, ""}, Case{false, ""}}) {
    SCOPED_TRACE(std::string(c.ok ? "value " : "error ") + "'" + c.text + "'");
    const auto r = echo_or_refuse(c.ok, c.text);
    ASSERT_EQ(static_cast<bool>(r), c.ok);
    ASSERT_EQ(r.ok(), c.ok);
    // Only the chosen side of the conditional is evaluated, so the accessor that would throw is
    // not called.
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.text);
    if (c.ok) {
      EXPECT_THROW((void)r.error(), std::bad_variant_access);
    } else {
      EXPECT_THROW((void)r.value(), std::bad_variant_access);
      EXPECT_EQ(r.value_or("fallback"), "fallback");
    }
  }
}

struct Refusal {
  enum class Kind { Missing, Broken };
  Kind kind;
  std::string text;
};

TEST(Result, AReasonWithMoreThanATextArrivesWhole) {
  auto read = [](int n) -> Result<std::vector<int>, Refusal> {
    if (n < 0) return failure(Refusal{Refusal::Kind::Broken, "negative"});
    // The static member already knows its error type, so it can take a bare braced list.
    if (n == 0) return Result<std::vector<int>, Refusal>::failure({Refusal::Kind::Missing, "none"});
    // Parentheses give n elements of 7, so read(3) yields {7, 7, 7}; braces would list the two
    // numbers as elements.
    return std::vector<int>(static_cast<std::size_t>(n), 7);
  };
  auto broken = read(-1);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Refusal::Kind::Broken);
  EXPECT_EQ(broken.error().text, "negative");
  // Moving the Result first lets its error be moved out rather than copied.
  Refusal taken = std::move(broken).error();
  EXPECT_EQ(taken.text, "negative");

  EXPECT_EQ(read(0).error().kind, Refusal::Kind::Missing);

  auto three = read(3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);
  std::vector<int> moved = std::move(three).value();
  EXPECT_EQ(moved, (std::vector<int>{7, 7, 7}));
}

TEST(Result, AStatusIsSuccessUntilGivenAReason) {
  Status fine;
  EXPECT_TRUE(fine);
  EXPECT_TRUE(success());
  Status bad = failure("disk full");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "disk full");
  // A reason that only moves (a handle, a stream) is carried without a copy.
  Result<void, std::unique_ptr<int>> owned = failure(std::make_unique<int>(5));
  ASSERT_FALSE(owned);
  // A unique_ptr cannot be copied, so this compiles only if error() on a moved Result gives up its
  // reason.
  std::unique_ptr<int> reason = std::move(owned).error();
  EXPECT_EQ(*reason, 5);
}

}  // namespace
}  // namespace tovrane::runtime
