#pragma once

// The culling's arithmetic in vector lanes: the split plane tests in float
// lanes and the mesh-LOD levels in double lanes, each with its SSE2 form and
// its AVX2 form side by side (the AVX2 forms exist in the AVX2 set alone).
// Every lane goes through exactly the IEEE operations of the scalar code, in
// the same order (no fused multiply-adds: the library is built with
// -ffp-contract=off; division and square root are exact per lane), so each
// lane's result is bit for bit the scalar one and both sets agree with each
// other and with the scalar model.
#include <immintrin.h>

#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// The plane packets of the tested splits: split i's are the count[i]
// packets from packets + first[i].
struct SplitPackets {
  const PlanePacket* packets;
  uint32_t splitCount;
  int32_t first[kMaxTestedSplits];
  int32_t count[kMaxTestedSplits];
};

// One box against the four planes of a packet (SSE2).
struct FloatQuad {
  using Lanes = __m128;
  static constexpr int32_t kBoxes = 1;

  // (box.*member)[axis] of each box, in that box's lanes.
  static Lanes Spread(const InstanceBounds* boxes, float (InstanceBounds::*member)[3], int32_t axis) {
    return _mm_set1_ps((boxes[0].*member)[axis]);
  }
  static Lanes LoadPlanes(const float* p) { return _mm_loadu_ps(p); }
  static Lanes Zero() { return _mm_setzero_ps(); }
  static Lanes Add(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
  static Lanes Mul(Lanes a, Lanes b) { return _mm_mul_ps(a, b); }
  static Lanes Or(Lanes a, Lanes b) { return _mm_or_ps(a, b); }
  static Lanes Negative(Lanes a) { return _mm_cmplt_ps(a, _mm_setzero_ps()); }
  // Bit b for every box b none of whose lanes is set.
  static uint32_t ClearBoxes(Lanes mask) { return _mm_movemask_ps(mask) == 0 ? 1u : 0u; }
};

#if defined(__AVX2__)
// Two boxes against the four planes of a packet (AVX2): the first box in the
// low four lanes, the second in the high four.
struct FloatQuadPair {
  using Lanes = __m256;
  static constexpr int32_t kBoxes = 2;

  static Lanes Spread(const InstanceBounds* boxes, float (InstanceBounds::*member)[3], int32_t axis) {
    return _mm256_set_m128(_mm_set1_ps((boxes[1].*member)[axis]), _mm_set1_ps((boxes[0].*member)[axis]));
  }
  static Lanes LoadPlanes(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
  static Lanes Zero() { return _mm256_setzero_ps(); }
  static Lanes Add(Lanes a, Lanes b) { return _mm256_add_ps(a, b); }
  static Lanes Mul(Lanes a, Lanes b) { return _mm256_mul_ps(a, b); }
  static Lanes Or(Lanes a, Lanes b) { return _mm256_or_ps(a, b); }
  static Lanes Negative(Lanes a) { return _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_LT_OQ); }
  static uint32_t ClearBoxes(Lanes mask) {
    const int lanes = _mm256_movemask_ps(mask);
    return ((lanes & 0x0F) == 0 ? 1u : 0u) | ((lanes & 0xF0) == 0 ? 2u : 0u);
  }
};
#endif

// The split plane masks of L::kBoxes consecutive boxes: bit i for every
// tested split i that no plane of its packets rejects, a plane rejecting a
// box it has wholly behind it (a split without packets accepts). Every packet
// of a split is tested.
template <class L>
inline void SplitPlaneMasksOf(const SplitPackets& splits, const InstanceBounds* boxes, uint32_t* masks) {
  using Lanes = typename L::Lanes;
  const Lanes cx = L::Spread(boxes, &InstanceBounds::centre, 0);
  const Lanes cy = L::Spread(boxes, &InstanceBounds::centre, 1);
  const Lanes cz = L::Spread(boxes, &InstanceBounds::centre, 2);
  const Lanes ex = L::Spread(boxes, &InstanceBounds::extents, 0);
  const Lanes ey = L::Spread(boxes, &InstanceBounds::extents, 1);
  const Lanes ez = L::Spread(boxes, &InstanceBounds::extents, 2);
  uint32_t kept[L::kBoxes] = {};
  for (uint32_t split = 0; split < splits.splitCount; ++split) {
    const PlanePacket* packets = splits.packets + splits.first[split];
    const int32_t count = splits.count[split];
    Lanes rejected = L::Zero();
    for (int32_t q = 0; q < count; ++q) {
      const PlanePacket& p = packets[q];
      Lanes distance = L::Add(L::Mul(L::LoadPlanes(p.x), cx), L::Mul(L::LoadPlanes(p.y), cy));
      distance = L::Add(distance, L::Mul(L::LoadPlanes(p.z), cz));
      distance = L::Add(distance, L::LoadPlanes(p.d));
      distance = L::Add(distance, L::Mul(L::LoadPlanes(p.absX), ex));
      distance = L::Add(distance, L::Mul(L::LoadPlanes(p.absY), ey));
      distance = L::Add(distance, L::Mul(L::LoadPlanes(p.absZ), ez));
      rejected = L::Or(rejected, L::Negative(distance));
    }
    const uint32_t clear = L::ClearBoxes(rejected);
    for (int32_t b = 0; b < L::kBoxes; ++b) {
      if ((clear >> b & 1) != 0) kept[b] |= 1u << split;
    }
  }
  for (int32_t b = 0; b < L::kBoxes; ++b) masks[b] = kept[b];
}

// The split plane masks of `count` consecutive boxes; the AVX2 set tests two
// boxes at a time.
inline void SplitPlaneMasks(const SplitPackets& splits, const InstanceBounds* boxes, int32_t count,
                            uint32_t* masks) {
  int32_t i = 0;
#if defined(__AVX2__)
  for (; i + 1 < count; i += 2) SplitPlaneMasksOf<FloatQuadPair>(splits, boxes + i, masks + i);
#endif
  for (; i < count; ++i) SplitPlaneMasksOf<FloatQuad>(splits, boxes + i, masks + i);
}

// Two double lanes (SSE2).
struct DoublePair {
  using Lanes = __m128d;
  using Bits = __m128i;
  static constexpr int32_t kWidth = 2;

  static Lanes Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, Lanes v) { _mm_storeu_pd(p, v); }
  static Lanes Set(double x) { return _mm_set1_pd(x); }
  static Lanes Add(Lanes a, Lanes b) { return _mm_add_pd(a, b); }
  static Lanes Sub(Lanes a, Lanes b) { return _mm_sub_pd(a, b); }
  static Lanes Mul(Lanes a, Lanes b) { return _mm_mul_pd(a, b); }
  static Lanes Div(Lanes a, Lanes b) { return _mm_div_pd(a, b); }
  static Lanes Sqrt(Lanes a) { return _mm_sqrt_pd(a); }
  // a > b ? a : b, lane by lane (NaN in either gives b).
  static Lanes Max(Lanes a, Lanes b) { return _mm_max_pd(a, b); }
  // a < b ? a : b, lane by lane (NaN in either gives b).
  static Lanes Min(Lanes a, Lanes b) { return _mm_min_pd(a, b); }
  // Masks: all ones where the comparison holds.
  static Lanes Less(Lanes a, Lanes b) { return _mm_cmplt_pd(a, b); }
  static Lanes Greater(Lanes a, Lanes b) { return _mm_cmpgt_pd(a, b); }
  static Lanes Equal(Lanes a, Lanes b) { return _mm_cmpeq_pd(a, b); }
  static Lanes Unordered(Lanes a, Lanes b) { return _mm_cmpunord_pd(a, b); }
  static Lanes Or(Lanes a, Lanes b) { return _mm_or_pd(a, b); }
  // mask ? a : b, lane by lane.
  static Lanes Select(Lanes mask, Lanes a, Lanes b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
  }

  static Bits AsBits(Lanes v) { return _mm_castpd_si128(v); }
  static Lanes AsLanes(Bits v) { return _mm_castsi128_pd(v); }
  static Bits SetBits(uint64_t x) { return _mm_set1_epi64x(int64_t(x)); }
  static Bits AddBits(Bits a, Bits b) { return _mm_add_epi64(a, b); }
  static Bits SubBits(Bits a, Bits b) { return _mm_sub_epi64(a, b); }
  static Bits AndBits(Bits a, Bits b) { return _mm_and_si128(a, b); }
  static Bits OrBits(Bits a, Bits b) { return _mm_or_si128(a, b); }
  static Bits ShiftRight52(Bits v) { return _mm_srli_epi64(v, 52); }
  // The lanes truncated to int32 (cvttpd2dq), stored side by side.
  static void StoreTruncated(int32_t* p, Lanes v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_cvttpd_epi32(v));
  }
};

#if defined(__AVX2__)
// Four double lanes (AVX2).
struct DoubleQuad {
  using Lanes = __m256d;
  using Bits = __m256i;
  static constexpr int32_t kWidth = 4;

  static Lanes Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, Lanes v) { _mm256_storeu_pd(p, v); }
  static Lanes Set(double x) { return _mm256_set1_pd(x); }
  static Lanes Add(Lanes a, Lanes b) { return _mm256_add_pd(a, b); }
  static Lanes Sub(Lanes a, Lanes b) { return _mm256_sub_pd(a, b); }
  static Lanes Mul(Lanes a, Lanes b) { return _mm256_mul_pd(a, b); }
  static Lanes Div(Lanes a, Lanes b) { return _mm256_div_pd(a, b); }
  static Lanes Sqrt(Lanes a) { return _mm256_sqrt_pd(a); }
  static Lanes Max(Lanes a, Lanes b) { return _mm256_max_pd(a, b); }
  static Lanes Min(Lanes a, Lanes b) { return _mm256_min_pd(a, b); }
  static Lanes Less(Lanes a, Lanes b) { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }
  static Lanes Greater(Lanes a, Lanes b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
  static Lanes Equal(Lanes a, Lanes b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static Lanes Unordered(Lanes a, Lanes b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static Lanes Or(Lanes a, Lanes b) { return _mm256_or_pd(a, b); }
  static Lanes Select(Lanes mask, Lanes a, Lanes b) { return _mm256_blendv_pd(b, a, mask); }

  static Bits AsBits(Lanes v) { return _mm256_castpd_si256(v); }
  static Lanes AsLanes(Bits v) { return _mm256_castsi256_pd(v); }
  static Bits SetBits(uint64_t x) { return _mm256_set1_epi64x(int64_t(x)); }
  static Bits AddBits(Bits a, Bits b) { return _mm256_add_epi64(a, b); }
  static Bits SubBits(Bits a, Bits b) { return _mm256_sub_epi64(a, b); }
  static Bits AndBits(Bits a, Bits b) { return _mm256_and_si256(a, b); }
  static Bits OrBits(Bits a, Bits b) { return _mm256_or_si256(a, b); }
  static Bits ShiftRight52(Bits v) { return _mm256_srli_epi64(v, 52); }
  static void StoreTruncated(int32_t* p, Lanes v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvttpd_epi32(v));
  }
};
using WidestDoubles = DoubleQuad;
#else
using WidestDoubles = DoublePair;
#endif

// math::Log2 of every lane: the same steps, with its early returns as
// selects at the end.
template <class L>
typename L::Lanes Log2Lanes(typename L::Lanes x) {
  using Lanes = typename L::Lanes;
  using Bits = typename L::Bits;
  // A non-negative x has a biased exponent of 0 exactly when it is below
  // the smallest normal double; the other lanes' results are replaced.
  const Lanes subnormal = L::Less(x, L::Set(2.2250738585072014e-308));
  const Bits bits = L::AsBits(L::Select(subnormal, L::Mul(x, L::Set(math::kLog2SubnormalScale)), x));
  const Bits bias = L::AsBits(L::Select(subnormal, L::AsLanes(L::SetBits(1023 + math::kLog2SubnormalShift)),
                                        L::AsLanes(L::SetBits(1023))));
  Bits exponent = L::SubBits(L::ShiftRight52(bits), bias);
  Lanes m = L::AsLanes(
      L::OrBits(L::AndBits(bits, L::SetBits(0x000FFFFFFFFFFFFFull)), L::SetBits(0x3FF0000000000000ull)));
  const Lanes above = L::Greater(m, L::Set(math::kLog2MantissaSplit));
  m = L::Select(above, L::Mul(m, L::Set(0.5)), m);
  exponent = L::SubBits(exponent, L::AsBits(above));  // a mask lane is -1
  const Lanes s = L::Div(L::Sub(m, L::Set(1.0)), L::Add(m, L::Set(1.0)));
  const Lanes z = L::Mul(s, s);
  Lanes series = L::Set(1.0 / 23.0);
  for (int k = 21; k >= 1; k -= 2) series = L::Add(L::Set(1.0 / k), L::Mul(z, series));
  // The exponent as a double, exactly: an integer of magnitude below 2^51
  // added to the bits of 2^52 + 2^51 is that double plus the integer.
  const double kMagic = 6755399441055744.0;
  const Lanes e = L::Sub(L::AsLanes(L::AddBits(exponent, L::AsBits(L::Set(kMagic)))), L::Set(kMagic));
  Lanes result = L::Add(e, L::Mul(L::Mul(L::Mul(L::Set(2.0), s), series), L::Set(math::kLog2OfE)));

  result = L::Select(L::Equal(x, L::Set(math::Infinity())), x, result);
  result = L::Select(L::Equal(x, L::Set(0.0)), L::Set(-math::Infinity()), result);
  return L::Select(L::Or(L::Unordered(x, x), L::Less(x, L::Set(0.0))), L::Set(math::QuietNaN()), result);
}

// The mesh-LOD distance ratio log2(sqrt(q / (4 max(extent, 0.00001)))) of
// every lane, q the scaled squared distance and extent the box's squared
// half-diagonal.
template <class L>
typename L::Lanes MeshLodRatioLanes(typename L::Lanes q, typename L::Lanes extent) {
  const typename L::Lanes clamped = L::Max(extent, L::Set(0.00001));
  return Log2Lanes<L>(L::Sqrt(L::Div(q, L::Mul(L::Set(4.0), clamped))));
}

// What the mesh-LOD level of a slot is made of, slot by slot.
struct MeshLodLevelInputs {
  const double* q;       // the scaled squared distance
  const double* extent;  // the box's squared half-diagonal
  const double* bias;    // the mesh's
  const double* slope;   // the mesh's
  const double* offset;  // the instance's
  const double* last;    // the mesh's last LOD
};

// The mesh LODs of `count` slots, the set's widest lanes at a time: the
// level bias + slope * ratio, held at 0 or above, moved by the offset, held
// between 0 and the last LOD and truncated (the floor, as it is not
// negative). The arrays reach past `count` to a multiple of
// WidestDoubles::kWidth.
inline void MeshLodLevels(const MeshLodLevelInputs& in, int32_t count, int32_t* lods) {
  using L = WidestDoubles;
  const L::Lanes zero = L::Set(0.0);
  for (int32_t i = 0; i < count; i += L::kWidth) {
    const L::Lanes ratio = MeshLodRatioLanes<L>(L::Load(in.q + i), L::Load(in.extent + i));
    L::Lanes level = L::Max(L::Add(L::Load(in.bias + i), L::Mul(L::Load(in.slope + i), ratio)), zero);
    level = L::Min(L::Add(level, L::Load(in.offset + i)), L::Load(in.last + i));
    L::StoreTruncated(lods + i, L::Max(level, zero));
  }
}

KERNLIB_ISA_END
