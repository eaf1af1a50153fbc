/*
 * Checks that the vector versions of a base-2 logarithm, a mesh LOD ratio and a mesh LOD level
 * agree with scalar code: the first with math::Log2, the others with the functions in reference.
 * Each test lines up edge cases followed by random values from a fixed seed, runs them through the
 * lanes and compares entry by entry. The logarithm and ratio helpers run for DoublePair and, where
 * __AVX2__ is defined, again for DoubleQuad.
 */
#include "kernlib/rendering/CullingLanes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/CullInstancesReference.h"

KERNLIB_ISA_BEGIN
namespace {

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN match itself, which == would not; the
// NaN's sign and payload must then match too.
uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return bits;
}
double FromBits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

// Inputs where log2's steps branch or round differently: signed zeros,
// subnormals (also those whose scaled mantissa sits at the sqrt(2) split),
// every power of two, mantissas around sqrt(2) at many exponents, the
// largest doubles, infinities, NaNs of both signs and payloads, negative
// numbers, values next to 1; then random bit patterns.
std::vector<double> HardLog2Inputs() {
  const double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> inputs = {0.0, -0.0, FromBits(1), FromBits(2), FromBits(0x000FFFFFFFFFFFFFull),
                                DBL_MIN, std::nextafter(DBL_MIN, 0.0), DBL_MAX, 1e308, kInf, -kInf,
                                std::nan(""), -std::nan(""), FromBits(0x7FF0000000000001ull),
                                FromBits(0x7FF8DEADBEEF0000ull), FromBits(0xFFF4000000000000ull), -1.0,
                                -DBL_MIN, -FromBits(1), -DBL_MAX, 1.0, std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0), 0.5, 2.0, 3.0, 0.75};
  for (int e = -1074; e <= 1023; ++e) inputs.push_back(std::ldexp(1.0, e));
  const uint64_t split = Bits(1.4142135623730951);
  for (int e : {-1022, -1000, -500, -60, -1, 0, 1, 30, 500, 1023}) {
    // uint64_t(-3) wraps, so adding it steps three doubles down. Even the lowest exponent, -1022,
    // leaves a normal number, so ldexp keeps these steps exact.
    for (int64_t ulps = -3; ulps <= 3; ++ulps) {
      inputs.push_back(std::ldexp(FromBits(split + uint64_t(ulps)), e));
    }
  }
  // With the implicit leading bit made explicit, a right shift clears the exponent field and
  // leaves a subnormal: a shift of 1 gives about sqrt(2) times 2 to the -1023. The shift cuts off
  // low bits, so neighbours on both sides are taken.
  const uint64_t significand = (split & 0x000FFFFFFFFFFFFFull) | (1ull << 52);
  for (int shift = 1; shift <= 40; shift += 3) {
    for (int64_t ulps = -2; ulps <= 2; ++ulps) inputs.push_back(FromBits((significand >> shift) + uint64_t(ulps)));
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) inputs.push_back(FromBits(random()));
  return inputs;
}

template <class L>
void ExpectLog2LanesMatchTheScalarLog2(const std::vector<double>& inputs) {
  std::vector<double> padded = inputs;
  // Rounds up to whole groups, as 5 inputs at a width of 4 become (5 + 3) / 4 * 4 = 8, so the last
  // Load stays inside the vector. The padding is not compared.
  padded.resize((inputs.size() + L::kWidth - 1) / L::kWidth * L::kWidth, 1.0);
  std::vector<double> lanes(padded.size());
  for (size_t i = 0; i < padded.size(); i += L::kWidth) {
    L::Store(&lanes[i], Log2Lanes<L>(L::Load(&padded[i])));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // A failed ASSERT returns from this helper only, so the test still goes on to the next width.
    ASSERT_EQ(Bits(lanes[i]), Bits(math::Log2(inputs[i])))
        << L::kWidth << " lanes, input " << inputs[i] << " (bits 0x" << std::hex << Bits(inputs[i]) << ")";
  }
}

TEST(KERNLIB_SUITE(CullingLanes), Log2LanesAreTheScalarLog2BitForBit) {
  const std::vector<double> inputs = HardLog2Inputs();
  ExpectLog2LanesMatchTheScalarLog2<DoublePair>(inputs);
#if defined(__AVX2__)
  ExpectLog2LanesMatchTheScalarLog2<DoubleQuad>(inputs);
#endif
}

// Distances of the engine's range and beyond, extents around the clamp,
// then random pairs.
void RatioInputs(std::vector<double>* q, std::vector<double>* extent) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double qs[] = {0.0, -0.0, FromBits(1), 1e-300, 1e-5, 0.5, 1.0, 2.0, 8.0, 8.000000000000002,
                       7.999999999999999, 1234.5678, 1e30, DBL_MAX, kInf, -1.0, -kInf, std::nan("")};
  const double extents[] = {0.0, -0.0, FromBits(1), 1e-6, 0.00001, std::nextafter(0.00001, 0.0),
                            std::nextafter(0.00001, 1.0), 0.25, 1.0, 2.0, 3.0e5, DBL_MAX, kInf, -1.0,
                            std::nan("")};
  for (double a : qs) {
    for (double b : extents) {
      q->push_back(a);
      extent->push_back(b);
    }
  }
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> exponent(-40.0, 40.0);
  for (int i = 0; i < 20000; ++i) {
    q->push_back(std::exp2(exponent(random)));
    extent->push_back(std::exp2(exponent(random)));
  }
}

template <class L>
void ExpectRatioLanesMatchTheScalarRatio(const std::vector<double>& q, const std::vector<double>& extent) {
  // Takes whole groups only, so no Load passes the end: of the 20270 pairs, a width of 4 compares
  // 20268.
  for (size_t i = 0; i + L::kWidth <= q.size(); i += L::kWidth) {
    double lanes[L::kWidth];
    L::Store(lanes, MeshLodRatioLanes<L>(L::Load(&q[i]), L::Load(&extent[i])));
    for (int32_t k = 0; k < L::kWidth; ++k) {
      ASSERT_EQ(Bits(lanes[k]), Bits(reference::MeshLodRatio(q[i + k], extent[i + k])))
          << L::kWidth << " lanes, q " << q[i + k] << ", extent " << extent[i + k];
    }
  }
}

TEST(KERNLIB_SUITE(CullingLanes), MeshLodRatioLanesAreTheScalarRatioBitForBit) {
  std::vector<double> q, extent;
  RatioInputs(&q, &extent);
  ExpectRatioLanesMatchTheScalarRatio<DoublePair>(q, extent);
#if defined(__AVX2__)
  ExpectRatioLanesMatchTheScalarRatio<DoubleQuad>(q, extent);
#endif
}

// The columns MeshLodLevels reads, padded to the widest lanes.
struct LevelColumns {
  // Entry i of each column belongs to the same instance, so the columns must grow together through
  // Add. Floats widen to double without rounding, and last holds the highest level, 4.0 for a
  // lodCount of 5.
  std::vector<double> q, extent, bias, slope, offset, last;

  void Add(double qValue, double extentValue, float biasValue, float slopeValue, float offsetValue, int32_t lodCount) {
    q.push_back(qValue);
    extent.push_back(extentValue);
    bias.push_back(biasValue);
    slope.push_back(slopeValue);
    offset.push_back(offsetValue);
    last.push_back(double(lodCount - 1));
  }
  // Call this once, after the last Add: the columns keep their padding, and a second call would
  // count it as entries.
  std::vector<int32_t> Levels() {
    const size_t count = q.size();
    const size_t padded = (count + WidestDoubles::kWidth - 1) / WidestDoubles::kWidth * WidestDoubles::kWidth;
    for (std::vector<double>* column : {&q, &extent, &bias, &slope, &offset, &last}) column->resize(padded, 1.0);
    std::vector<int32_t> lods(padded);
    // The kernel gets the true count, while the columns and the output have room for a full last
    // group.
    MeshLodLevels({q.data(), extent.data(), bias.data(), slope.data(), offset.data(), last.data()}, int32_t(count),
                  lods.data());
    lods.resize(count);
    return lods;
  }
};

// Levels at and around whole numbers, out of range both ways, and NaN or
// infinite ratios, biases, slopes and offsets.
TEST(KERNLIB_SUITE(CullingLanes), MeshLodLevelsAreTheScalarMeshLods) {
  const float kInfF = std::numeric_limits<float>::infinity();
  const float nanF = std::nanf("");
  std::vector<double> q, extent;
  RatioInputs(&q, &extent);
  // Keeps the 18 * 15 = 270 crossed edge cases, which RatioInputs puts in front, and 3730 of the
  // random pairs.
  q.resize(4000);
  extent.resize(4000);
  const float biases[] = {0.0f, -0.0f, 1.0f, -1.5f, 2.999999f, 0.5f, 1e30f, -kInfF, nanF};
  const float slopes[] = {0.0f, 1.0f, -1.0f, 0.5f, 1.5f, kInfF, nanF};
  const float offsets[] = {0.0f, -0.0f, 0.25f, -1.0f, 1.0f, 0.999999f, 40.0f, kInfF, -kInfF, nanF};
  const int32_t counts[] = {2, 3, 5, 200};
  std::mt19937 random(4);
  LevelColumns columns;
  std::vector<int32_t> expected;
  for (size_t i = 0; i < q.size(); ++i) {
    // Each draw has its own statement, which fixes their order; as arguments of one call it would
    // be unspecified. The divisors must equal the array lengths.
    const float bias = biases[random() % 9];
    const float slope = slopes[random() % 7];
    const float offset = offsets[random() % 10];
    const int32_t count = counts[random() % 4];
    columns.Add(q[i], extent[i], bias, slope, offset, count);
    expected.push_back(reference::MeshLodLevel(q[i], extent[i], bias, slope, offset, count));
  }
  const std::vector<int32_t> lods = columns.Levels();
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(lods[i], expected[i]) << "entry " << i << ", q " << q[i] << ", extent " << extent[i];
  }
}

}  // namespace
KERNLIB_ISA_END
