#pragma once

// The math the kernels need, inside the library: it imports nothing, and the
// Linux build runs this same code, so both builds and both systems agree bit
// for bit. Everything is plain IEEE arithmetic (no fused multiply-adds: the
// library is built with -ffp-contract=off) or SSE2 instructions whose result
// is exact (square root, truncating conversion).
#include <emmintrin.h>

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN
namespace math {

// The x86 truncating conversions: NaN, infinities and values outside the
// target range give the "integer indefinite" value (-2^31 or -2^63), where a
// plain cast would be undefined. Written as the instruction itself: GCC folds
// the intrinsics of known values like a plain cast, saturating instead.
#if defined(__AVX__)
#define KERNLIB_TRUNCATE(instruction) "v" instruction " %1, %0"
#else
#define KERNLIB_TRUNCATE(instruction) instruction " %1, %0"
#endif
inline int32_t TruncateToInt32(float x) {
  int32_t result;
  __asm__(KERNLIB_TRUNCATE("cvttss2si") : "=r"(result) : "x"(x));
  return result;
}
inline int32_t TruncateToInt32(double x) {
  int32_t result;
  __asm__(KERNLIB_TRUNCATE("cvttsd2si") : "=r"(result) : "x"(x));
  return result;
}
inline int64_t TruncateToInt64(double x) {
  int64_t result;
  __asm__(KERNLIB_TRUNCATE("cvttsd2si") : "=r"(result) : "x"(x));
  return result;
}
#undef KERNLIB_TRUNCATE

// Set bits of a 64-bit word, branch-free (pairwise sums, then a byte-sum
// multiply): the SSE2 set has no POPCNT instruction.
inline int32_t PopCount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int32_t((x * 0x0101010101010101ull) >> 56);
}
// Index of the lowest set bit; `x` is not 0.
inline int32_t CountTrailingZeros(uint64_t x) { return __builtin_ctzll(x); }

inline float Sqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }
inline double Sqrt(double x) {
  const __m128d v = _mm_set_sd(x);
  return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}

inline double Abs(double x) { return __builtin_bit_cast(double, __builtin_bit_cast(uint64_t, x) & ~(1ull << 63)); }
inline float Abs(float x) { return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x) & ~(1u << 31)); }

inline bool IsNaN(float x) { return x != x; }
inline float Squared(float x) { return x * x; }

inline double QuietNaN() { return __builtin_bit_cast(double, 0x7FF8000000000000ull); }
inline double Infinity() { return __builtin_bit_cast(double, 0x7FF0000000000000ull); }

// Largest integer not above x; NaN, infinities and -0.0 come back as they are.
inline double Floor(double x) {
  // From 2^52 on every double is an integer.
  if (!(Abs(x) < 4503599627370496.0)) return x;
  double t = double(TruncateToInt64(x));
  if (t > x) t -= 1.0;
  return t == 0.0 ? x * 0.0 : t;
}
inline float Floor(float x) {
  if (!(Abs(x) < 8388608.0f)) return x;
  float t = float(TruncateToInt32(x));
  if (t > x) t -= 1.0f;
  return t == 0.0f ? x * 0.0f : t;
}

// Pieces of Log2 that its vector-lane form (rendering/CullingLanes.h)
// repeats lane by lane.
constexpr double kLog2MantissaSplit = 1.4142135623730951;      // sqrt(2)
constexpr double kLog2SubnormalScale = 18014398509481984.0;  // 2^54
constexpr int32_t kLog2SubnormalShift = 54;
constexpr double kLog2OfE = 1.4426950408889634;  // 1 / ln 2

// log2 with log2(0) = -infinity, log2(+infinity) = +infinity and NaN for
// NaN and negative numbers; within a few units in the last place.
inline double Log2(double x) {
  if (x != x || x < 0.0) return QuietNaN();
  if (x == 0.0) return -Infinity();
  if (x == Infinity()) return x;
  uint64_t bits = __builtin_bit_cast(uint64_t, x);
  int32_t exponent = int32_t(bits >> 52);
  if (exponent == 0) {  // subnormal: scale into the normal range first
    bits = __builtin_bit_cast(uint64_t, x * kLog2SubnormalScale);
    exponent = int32_t(bits >> 52) - kLog2SubnormalShift;
  }
  exponent -= 1023;
  // Mantissa m in [sqrt(1/2), sqrt(2)), so that s below stays small.
  double m = __builtin_bit_cast(double, (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  if (m > kLog2MantissaSplit) {
    m *= 0.5;
    exponent += 1;
  }
  // ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), |s| <= 0.1716.
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  double series = 1.0 / 23.0;
  for (int k = 21; k >= 1; k -= 2) series = 1.0 / k + z * series;
  return double(exponent) + (2.0 * s * series) * kLog2OfE;
}
inline float Log2(float x) { return float(Log2(double(x))); }

namespace detail {

// sin and cos on [-pi/4, pi/4] (polynomials of the classic fdlibm kernels).
inline double SinKernel(double r) {
  const double z = r * r;
  const double p = 8.33333333332248946124e-03 +
                   z * (-1.98412698298579493134e-04 +
                        z * (2.75573137070700676789e-06 +
                             z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  return r + (z * r) * (-1.66666666666666324348e-01 + z * p);
}
inline double CosKernel(double r) {
  const double z = r * r;
  const double p =
      z * z *
      (4.16666666666666019037e-02 +
       z * (-1.38888888888741095749e-03 +
            z * (2.48015872894767294178e-05 +
                 z * (-2.75573143513906633035e-07 +
                      z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  const double half = 0.5 * z;
  const double w = 1.0 - half;
  return w + (((1.0 - w) - half) + p);
}

// x = quadrant * pi/2 + r with |r| <= pi/4 (three-part Cody-Waite reduction,
// accurate while |x| stays below about 2^20 * pi/2).
inline double ReduceQuarterTurns(double x, int64_t* quadrant) {
  const double k = Floor(x * 0.63661977236758134308 + 0.5);
  *quadrant = TruncateToInt64(k);
  return ((x - k * 1.57079632673412561417e+00) - k * 6.07710050630396597660e-11) -
         k * 2.02226624871116645580e-21;
}

}  // namespace detail

inline double Sin(double x) {
  if (!(Abs(x) <= 1.7976931348623157e308)) return x - x;  // NaN for NaN and infinities
  int64_t quadrant;
  const double r = detail::ReduceQuarterTurns(x, &quadrant);
  switch (quadrant & 3) {
    case 0: return detail::SinKernel(r);
    case 1: return detail::CosKernel(r);
    case 2: return -detail::SinKernel(r);
    default: return -detail::CosKernel(r);
  }
}
inline double Cos(double x) {
  if (!(Abs(x) <= 1.7976931348623157e308)) return x - x;
  int64_t quadrant;
  const double r = detail::ReduceQuarterTurns(x, &quadrant);
  switch (quadrant & 3) {
    case 0: return detail::CosKernel(r);
    case 1: return -detail::SinKernel(r);
    case 2: return -detail::CosKernel(r);
    default: return detail::SinKernel(r);
  }
}
inline double Tan(double x) {
  if (!(Abs(x) <= 1.7976931348623157e308)) return x - x;
  int64_t quadrant;
  const double r = detail::ReduceQuarterTurns(x, &quadrant);
  const double s = detail::SinKernel(r);
  const double c = detail::CosKernel(r);
  return (quadrant & 1) == 0 ? s / c : -c / s;
}

inline double Atan(double x) {
  if (x != x) return x;
  const bool negative = (__builtin_bit_cast(uint64_t, x) >> 63) != 0;
  double a = Abs(x);
  const bool inverted = a > 1.0;
  if (inverted) a = 1.0 / a;
  double offset = 0.0;
  if (a > 0.41421356237309503) {  // tan(pi/8): atan a = pi/4 + atan((a-1)/(a+1))
    a = (a - 1.0) / (a + 1.0);
    offset = 0.78539816339744830962;
  }
  // atan a = 2 atan(a / (1 + sqrt(1 + a^2))) brings |a| below 0.2; then
  // atan a = a (1 - z/3 + z^2/5 - ...), z = a^2.
  a = a / (1.0 + Sqrt(1.0 + a * a));
  const double z = a * a;
  double series = 1.0 / 25.0;
  for (int k = 23; k >= 1; k -= 2) series = 1.0 / k - z * series;
  double result = offset + 2.0 * a * series;
  if (inverted) result = 1.57079632679489661923 - result;
  return negative ? -result : result;
}

inline float Sin(float x) { return float(Sin(double(x))); }
inline float Cos(float x) { return float(Cos(double(x))); }
inline float Tan(float x) { return float(Tan(double(x))); }
inline float Atan(float x) { return float(Atan(double(x))); }

}  // namespace math
KERNLIB_ISA_END
