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

// The box against the four planes of a packet: a lane is set where that
// plane has the whole box behind it.
inline __m128 RejectingLanes(const PlanePacket& p, __m128 cx, __m128 cy, __m128 cz, __m128 ex,
                             __m128 ey, __m128 ez) {
  __m128 distance =
      _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p.x), cx), _mm_mul_ps(_mm_loadu_ps(p.y), cy));
  distance = _mm_add_ps(distance, _mm_mul_ps(_mm_loadu_ps(p.z), cz));
  distance = _mm_add_ps(distance, _mm_loadu_ps(p.d));
  distance = _mm_add_ps(distance, _mm_mul_ps(_mm_loadu_ps(p.absX), ex));
  distance = _mm_add_ps(distance, _mm_mul_ps(_mm_loadu_ps(p.absY), ey));
  distance = _mm_add_ps(distance, _mm_mul_ps(_mm_loadu_ps(p.absZ), ez));
  return _mm_cmplt_ps(distance, _mm_setzero_ps());
}

// Bit i for every tested split i that no plane of its packets rejects (a
// split without packets accepts). Every packet of a split is tested.
inline uint32_t SplitPlaneMask(const SplitPackets& splits, const InstanceBounds& box) {
  const __m128 cx = _mm_set1_ps(box.centre[0]);
  const __m128 cy = _mm_set1_ps(box.centre[1]);
  const __m128 cz = _mm_set1_ps(box.centre[2]);
  const __m128 ex = _mm_set1_ps(box.extents[0]);
  const __m128 ey = _mm_set1_ps(box.extents[1]);
  const __m128 ez = _mm_set1_ps(box.extents[2]);
  uint32_t mask = 0;
  for (uint32_t split = 0; split < splits.splitCount; ++split) {
    const PlanePacket* packets = splits.packets + splits.first[split];
    __m128 rejected = _mm_setzero_ps();
    for (int32_t q = 0; q < splits.count[split]; ++q) {
      rejected = _mm_or_ps(rejected, RejectingLanes(packets[q], cx, cy, cz, ex, ey, ez));
    }
    if (_mm_movemask_ps(rejected) == 0) mask |= 1u << split;
  }
  return mask;
}

#if defined(__AVX2__)
// Two boxes against one packet: box a in the low four lanes, box b in the
// high four.
inline __m256 RejectingLanes(const PlanePacket& p, __m256 cx, __m256 cy, __m256 cz, __m256 ex,
                             __m256 ey, __m256 ez) {
  const auto load = [](const float* v) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(v));
  };
  __m256 distance = _mm256_add_ps(_mm256_mul_ps(load(p.x), cx), _mm256_mul_ps(load(p.y), cy));
  distance = _mm256_add_ps(distance, _mm256_mul_ps(load(p.z), cz));
  distance = _mm256_add_ps(distance, load(p.d));
  distance = _mm256_add_ps(distance, _mm256_mul_ps(load(p.absX), ex));
  distance = _mm256_add_ps(distance, _mm256_mul_ps(load(p.absY), ey));
  distance = _mm256_add_ps(distance, _mm256_mul_ps(load(p.absZ), ez));
  return _mm256_cmp_ps(distance, _mm256_setzero_ps(), _CMP_LT_OQ);
}

inline __m256 PairOf(float a, float b) { return _mm256_set_m128(_mm_set1_ps(b), _mm_set1_ps(a)); }

// SplitPlaneMask of two boxes at once.
inline void SplitPlaneMasks(const SplitPackets& splits, const InstanceBounds& a, const InstanceBounds& b,
                            uint32_t* maskA, uint32_t* maskB) {
  const __m256 cx = PairOf(a.centre[0], b.centre[0]);
  const __m256 cy = PairOf(a.centre[1], b.centre[1]);
  const __m256 cz = PairOf(a.centre[2], b.centre[2]);
  const __m256 ex = PairOf(a.extents[0], b.extents[0]);
  const __m256 ey = PairOf(a.extents[1], b.extents[1]);
  const __m256 ez = PairOf(a.extents[2], b.extents[2]);
  uint32_t masks[2] = {0, 0};
  for (uint32_t split = 0; split < splits.splitCount; ++split) {
    const PlanePacket* packets = splits.packets + splits.first[split];
    __m256 rejected = _mm256_setzero_ps();
    for (int32_t q = 0; q < splits.count[split]; ++q) {
      rejected = _mm256_or_ps(rejected, RejectingLanes(packets[q], cx, cy, cz, ex, ey, ez));
    }
    const int lanes = _mm256_movemask_ps(rejected);
    if ((lanes & 0x0F) == 0) masks[0] |= 1u << split;
    if ((lanes & 0xF0) == 0) masks[1] |= 1u << split;
  }
  *maskA = masks[0];
  *maskB = masks[1];
}
#endif

// The split plane masks of `count` consecutive boxes; the AVX2 set tests two
// boxes at a time.
inline void SplitPlaneMasks(const SplitPackets& splits, const InstanceBounds* boxes, int32_t count,
                            uint32_t* masks) {
  int32_t i = 0;
#if defined(__AVX2__)
  for (; i + 1 < count; i += 2) SplitPlaneMasks(splits, boxes[i], boxes[i + 1], &masks[i], &masks[i + 1]);
#endif
  for (; i < count; ++i) masks[i] = SplitPlaneMask(splits, boxes[i]);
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
