/*
 * Converts doubles and decimal text to 64-bit integers, checking ranges before each cast because
 * an out-of-range cast from double is undefined in C++.
 */
#include "Modules/JSONSerialize/NumberConversions.h"

#include <cmath>
#include <limits>

namespace {
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
}  // namespace

int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // The largest int64_t has no exact double and would round to 2^63, so the limit is 2^63 itself,
  // excluded with >=. The lower limit, -2^63, is exact and may be cast.
  if (value >= kTwoPow63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoPow63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

uint64_t TruncateToUInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kTwoPow64) return std::numeric_limits<uint64_t>::max();
  if (value >= 0) return static_cast<uint64_t>(value);
  // Goes through the signed conversion because casting a negative double directly to unsigned is
  // undefined; -0.5 gives 0.
  return static_cast<uint64_t>(TruncateToInt64(value));
}

uint64_t ParseDecimalUInt64(StringView text) {
  size_t i = 0;
  while (i < text.length() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  // Unsigned negation wraps, so "-5" gives 2^64 - 5; text without digits gives 0.
  return negative ? 0 - value : value;
}
