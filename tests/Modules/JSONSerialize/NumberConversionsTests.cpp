/*
 * Checks two conversions to 64-bit integers at the edges of their ranges. Doubles are cut toward
 * zero and clamp when too large, while decimal text wraps modulo 2^64 instead.
 */
#include "Modules/JSONSerialize/NumberConversions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// The unsigned results for negative input are the signed results reinterpreted: -3.9 gives 2^64 -
// 3, and -1e300 clamps to the int64_t minimum, which reads as 2^63. From 2^63 up the two differ,
// as the signed result stays at its maximum while the unsigned one is exact until 2^64.
TEST(NumberConversionsTest, TruncationSaturatesOutsideTheRangeAndMapsNaNToZero) {
  struct Case {
    double value;
    int64_t asInt64;
    uint64_t asUInt64;
  };
  const Case cases[] = {
      {3.9, 3, 3},
      {-3.9, -3, static_cast<uint64_t>(-3)},
      {-0.5, 0, 0},
      {4294967296.5, 4294967296, 4294967296},
      {9223372036854774784.0, 9223372036854774784, 9223372036854774784u},
      {9223372036854775808.0, kInt64Max, 9223372036854775808u},
      {18446744073709549568.0, kInt64Max, 18446744073709549568u},
      {18446744073709551616.0, kInt64Max, kUInt64Max},
      {-9223372036854775808.0, kInt64Min, 9223372036854775808u},
      {-1e300, kInt64Min, 9223372036854775808u},
      {kInfinity, kInt64Max, kUInt64Max},
      {-kInfinity, kInt64Min, 9223372036854775808u},
      {kNaN, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateToInt64(c.value), c.asInt64) << c.value;
    EXPECT_EQ(TruncateToUInt64(c.value), c.asUInt64) << c.value;
  }
}

TEST(NumberConversionsTest, DecimalTextSkipsBlanksTakesOneSignAndWraps) {
  EXPECT_EQ(ParseDecimalUInt64(" \t\r\n\v\f+12"), 12u);
  EXPECT_EQ(ParseDecimalUInt64("-1"), kUInt64Max);
  EXPECT_EQ(ParseDecimalUInt64("18446744073709551615x"), kUInt64Max);
  // 2^64 + 1 wraps to 1.
  EXPECT_EQ(ParseDecimalUInt64("18446744073709551617"), 1u);
  // After one sign a digit must follow, so the second sign ends the number with nothing read.
  EXPECT_EQ(ParseDecimalUInt64("+-1"), 0u);
  EXPECT_EQ(ParseDecimalUInt64(""), 0u);
  // The view ends after the 1, and the 2 behind it must not be read.
  EXPECT_EQ(ParseDecimalUInt64(StringView("12", 1)), 1u);
}

}  // namespace
