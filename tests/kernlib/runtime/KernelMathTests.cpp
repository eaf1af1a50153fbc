/*
 * Checks the math kernels against the C library on hand-picked edge cases and on pseudo-random
 * inputs whose generators have fixed seeds, so a failure repeats. Truncation, floor, bit counts
 * and square root must match exactly, while the double forms of log2 and the trigonometric
 * functions may differ by a few units in the last place or a small absolute error. Bits lets the
 * tests tell 0.0 from -0.0, and UlpDistance turns two results into a count that the loops compare
 * with a limit.
 */
#include "kernlib/runtime/KernelMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
// The x86 conversion instructions return this value for NaN and out-of-range input, so it cannot
// be told from a true result of -2147483648.
constexpr int32_t kIndefinite = INT32_MIN;

uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return bits;
}

// Distance in units in the last place between two finite doubles of one sign.
int64_t UlpDistance(double a, double b) {
  // Testing equality first makes 0.0 and -0.0 distance 0 although their patterns differ in the
  // sign bit.
  if (a == b) return 0;
  const int64_t ia = int64_t(Bits(a)), ib = int64_t(Bits(b));
  // Patterns of one sign are ordered by magnitude, so their difference counts the steps between
  // the doubles, as 1 for 1.0 and its successor. Opposite signs have no such order and give a
  // value above any limit used here, which also keeps the subtraction from overflowing.
  if ((ia < 0) != (ib < 0)) return INT64_MAX;
  return ia > ib ? ia - ib : ib - ia;
}

TEST(KERNLIB_SUITE(KernelMath), TruncationIsTheX86ConversionForEveryInput) {
  struct Case {
    double input;
    int32_t expected;
  };
  const Case cases[] = {
      {2.9, 2}, {-2.9, -2}, {-0.0, 0}, {2147483647.0, INT32_MAX}, {2147483648.0, kIndefinite},
      {-2147483648.0, INT32_MIN}, {-2147483649.0, kIndefinite}, {kInf, kIndefinite},
      {-kInf, kIndefinite}, {std::nan(""), kIndefinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(math::TruncateToInt32(c.input), c.expected);
    if (std::isnan(c.input) || std::fabs(c.input) < 3e38) {
      // A float holds 24 significant bits, so 2147483647.0 rounds up to 2147483648.0f, which is
      // out of range and gives kIndefinite instead of INT32_MAX. The guard above leaves out the
      // infinities.
      EXPECT_EQ(math::TruncateToInt32(float(c.input)), float(c.input) == 2147483648.0f ? kIndefinite : c.expected);
    }
  }
  EXPECT_EQ(math::TruncateToInt32(3.0e38f), kIndefinite);
  EXPECT_EQ(math::TruncateToInt64(-1e300), INT64_MIN);
  EXPECT_EQ(math::TruncateToInt64(-12345678901.75), -12345678901);
}

TEST(KERNLIB_SUITE(KernelMath), FloorAgreesWithTheCLibraryBitForBit) {
  const double fixed[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 4503599627370495.5, -4503599627370495.5,
                          1e300, -1e300, kInf, -kInf, 4.9e-324, -4.9e-324};
  for (double x : fixed) {
    // Comparing patterns requires the floor of -0.0 to stay -0.0, which == would not notice.
    EXPECT_EQ(Bits(math::Floor(x)), Bits(std::floor(x))) << x;
    const float f = float(x);
    EXPECT_EQ(math::Floor(f), std::floor(f)) << f;
    EXPECT_EQ(std::signbit(math::Floor(f)), std::signbit(std::floor(f))) << f;
  }
  EXPECT_TRUE(std::isnan(math::Floor(std::nan(""))));
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> wide(-1e7, 1e7);
  for (int i = 0; i < 20000; ++i) {
    const double x = wide(random);
    ASSERT_EQ(Bits(math::Floor(x)), Bits(std::floor(x))) << x;
    ASSERT_EQ(math::Floor(float(x)), std::floor(float(x))) << float(x);
  }
}

TEST(KERNLIB_SUITE(KernelMath), Log2HasTheSpecialValuesAndIsWithinTwoUlps) {
  EXPECT_EQ(math::Log2(0.0), -kInf);
  EXPECT_EQ(math::Log2(-0.0), -kInf);
  EXPECT_EQ(math::Log2(kInf), kInf);
  EXPECT_TRUE(std::isnan(math::Log2(-1.0)));
  EXPECT_TRUE(std::isnan(math::Log2(-kInf)));
  EXPECT_TRUE(std::isnan(math::Log2(std::nan(""))));
  EXPECT_EQ(math::Log2(0.0f), -kInfF);
  EXPECT_TRUE(std::isnan(math::Log2(-2.0f)));
  for (int e = -1074; e <= 1023; ++e) EXPECT_EQ(math::Log2(std::ldexp(1.0, e)), double(e));

  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(-1070.0, 1020.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::exp2(exponent(random));
    ASSERT_LE(UlpDistance(math::Log2(x), std::log2(x)), 2) << x;
    const float f = float(x);
    // The exponents reach far beyond the float range, so f can be 0 or infinity; those draws are
    // skipped.
    if (f > 0.0f && std::isfinite(f)) {
      ASSERT_EQ(math::Log2(f), std::log2f(f)) << f;
    }
  }
  for (int i = 0; i < 20000; ++i) {  // near 1, where log2 is smallest
    // x lies between about 0.93 and 1.06, where the result nears 0 and the same absolute error
    // spans more units, hence the limit of 4.
    const double x = 1.0 + std::ldexp(exponent(random) / 1020.0, -4);
    ASSERT_LE(UlpDistance(math::Log2(x), std::log2(x)), 4) << x;
  }
}

TEST(KERNLIB_SUITE(KernelMath), TrigonometryIsWithinAFewUlpsOfTheCLibrary) {
  for (double special : {kInf, -kInf, std::nan("")}) {
    EXPECT_TRUE(std::isnan(math::Sin(special)));
    EXPECT_TRUE(std::isnan(math::Cos(special)));
    EXPECT_TRUE(std::isnan(math::Tan(special)));
  }
  EXPECT_EQ(math::Atan(kInf), M_PI / 2);
  EXPECT_EQ(math::Atan(-kInf), -M_PI / 2);
  EXPECT_EQ(Bits(math::Atan(-0.0)), Bits(-0.0));
  EXPECT_EQ(math::Sin(0.0), 0.0);
  EXPECT_EQ(math::Cos(0.0), 1.0);

  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> angle(-1000.0, 1000.0);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = angle(random);
    // Near a zero of the function the relative error grows; compare in
    // absolute terms there.
    EXPECT_NEAR(math::Sin(x), std::sin(x), 4e-16 * std::max(1.0, std::fabs(x) / 100.0)) << x;
    EXPECT_NEAR(math::Cos(x), std::cos(x), 4e-16 * std::max(1.0, std::fabs(x) / 100.0)) << x;
    const double t = std::tan(x);
    // The slope of tan is 1 + t * t, so the tolerance grows with it near a pole: t = 10 allows
    // 1e-13.
    EXPECT_NEAR(math::Tan(x), t, 1e-15 * std::max(1.0, t * t)) << x;
    const double a = std::copysign(std::exp2(exponent(random)), angle(random));
    ASSERT_LE(UlpDistance(math::Atan(a), std::atan(a)), 4) << a;
    const float f = float(x / 100.0);
    EXPECT_EQ(math::Sin(f), float(math::Sin(double(f))));
    EXPECT_EQ(math::Atan(f), float(math::Atan(double(f))));
  }
  // The half-angle tangents the view set-up asks for.
  for (double degrees = 1.0; degrees < 180.0; degrees += 0.5) {
    const double x = degrees * 0.017453292 * 0.5;
    ASSERT_LE(UlpDistance(math::Tan(x), std::tan(x)), 2) << degrees;
    ASSERT_LE(UlpDistance(math::Sin(x), std::sin(x)), 1) << degrees;
    ASSERT_LE(UlpDistance(math::Cos(x), std::cos(x)), 1) << degrees;
  }
}

TEST(KERNLIB_SUITE(KernelMath), PopulationCountAndLowestBitOfEveryBitPattern) {
  std::mt19937_64 random(3);
  for (int k = 0; k < 20000; ++k) {
    uint64_t x = random();
    if (k % 3 == 0) x &= random();
    if (k < 64) x = 1ull << k;
    if (k == 64) x = ~0ull;
    if (k == 65) x = 0;
    int32_t bits = 0;
    for (int b = 0; b < 64; ++b) bits += int32_t(x >> b & 1);
    ASSERT_EQ(math::PopCount64(x), bits) << std::hex << x;
    // Zero has no set bit, so the search below would find nothing to stop at; only its count is
    // checked.
    if (x == 0) continue;
    int32_t lowest = 0;
    while ((x >> lowest & 1) == 0) ++lowest;
    ASSERT_EQ(math::CountTrailingZeros(x), lowest) << std::hex << x;
  }
}

TEST(KERNLIB_SUITE(KernelMath), SquareRootIsTheCorrectlyRoundedOne) {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> value(0.0, 1e6);
  for (int i = 0; i < 1000; ++i) {
    const double x = value(random);
    ASSERT_EQ(math::Sqrt(x), std::sqrt(x));
    ASSERT_EQ(math::Sqrt(float(x)), std::sqrt(float(x)));
  }
  EXPECT_TRUE(std::isnan(math::Sqrt(-1.0)));
}

}  // namespace
KERNLIB_ISA_END
