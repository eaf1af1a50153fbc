#include "kernlib/rendering/CullInstancesJob.h"

#include <immintrin.h>

#include "kernlib/rendering/AdvanceFadeJob.h"
#include "kernlib/rendering/CullingLanes.h"
#include "kernlib/rendering/Float3.h"
#include "kernlib/rendering/RangePieces.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr uint32_t kNoLodGroup = 0xFFFFFFFF;
constexpr uint8_t kNoMeshLod = 255;
// Fade states that a mesh-LOD change has set and the fade job not yet
// advanced.
constexpr uint8_t kFadeToCoarserStart = 1;
constexpr uint8_t kFadeToFinerStart = 128;
constexpr uint8_t kFadeToFinerBit = 0x80;
constexpr uint8_t kMeshLodFadingBit = 0x40;
// Slots whose split planes are tested ahead of the rest of their culling, and
// whose mesh-LOD ratios are worked out together after it.
constexpr int32_t kSlotBlock = 32;


// The LOD selection's q of a point: its squared distance to the camera (a
// constant in orthographic views), times the LOD distance scale.
float ScaledSquaredDistance(const CullJobRecord& job, const float* point) {
  if (job.orthographic != 0) return job.lodDistanceScale;
  const float* camera = job.cameraPosition;
  const Float3 d = {point[0] - camera[0], point[1] - camera[1], point[2] - camera[2]};
  return Dot(d, d) * job.lodDistanceScale;
}

// How a caster plane meets the light direction F: a = max(|n . F|, 0.001)
// and across = sqrt(max(1 - a^2, 0)), the same for every instance of a view.
struct CasterSlope {
  float a;
  float across;
};

CasterSlope SlopeOf(const CullingPlane& plane, Float3 forward) {
  float a = math::Abs(Dot(Load3(plane.normal), forward));
  a = a > 0.001f ? a : 0.001f;
  const float across = 1.0f - a * a;
  return {a, math::Sqrt(across > 0.0f ? across : 0.0f)};
}

// The first caster planes side by side with their slopes, padded to a
// multiple of four with planes that reach infinitely far.
constexpr int32_t kPackedCasterPlanes = 32;
struct CasterSlopes {
  alignas(16) float x[kPackedCasterPlanes];
  alignas(16) float y[kPackedCasterPlanes];
  alignas(16) float z[kPackedCasterPlanes];
  alignas(16) float d[kPackedCasterPlanes];
  alignas(16) float a[kPackedCasterPlanes];
  alignas(16) float across[kPackedCasterPlanes];
  int32_t count;
  int32_t paddedCount;
};

// What one call of the job reads again and again, looked up once.
struct CullContext {
  CullingStatistics* statistics;  // null outside camera views
  const LodCameraRecord* lodRecords;
  uint32_t lodRecordCount;
  SplitPackets splits;
  int32_t firstLod;  // clamped to a shift of a 32-bit word
  CasterSlopes casterSlopes;
};

void PackCasterSlopes(const CullJobRecord& job, CasterSlopes* slopes) {
  const float(*m)[3] = job.lightRotation.rows;
  const Float3 forward = {m[0][2], m[1][2], m[2][2]};
  const uint32_t count = job.casterPlaneCount < uint32_t(kPackedCasterPlanes) ? job.casterPlaneCount
                                                                              : kPackedCasterPlanes;
  slopes->count = int32_t(count);
  slopes->paddedCount = (int32_t(count) + 3) & ~3;
  for (int32_t i = 0; i < slopes->paddedCount; ++i) {
    if (i < int32_t(count)) {
      const CullingPlane& plane = job.casterPlanes[i];
      const CasterSlope slope = SlopeOf(plane, forward);
      slopes->x[i] = plane.normal[0];
      slopes->y[i] = plane.normal[1];
      slopes->z[i] = plane.normal[2];
      slopes->d[i] = plane.distance;
      slopes->a[i] = slope.a;
      slopes->across[i] = slope.across;
    } else {
      slopes->x[i] = slopes->y[i] = slopes->z[i] = slopes->across[i] = 0.0f;
      slopes->d[i] = __builtin_inff();
      slopes->a[i] = 1.0f;
    }
  }
}

CullContext PrepareContext(const CullJobRecord& job) {
  CullContext context{};
  context.statistics = job.viewKind == kCameraView ? job.statistics : nullptr;
  if (job.lodCameraRecords != nullptr && job.lodCameraRecords->length > 0) {
    context.lodRecords = static_cast<const LodCameraRecord*>(job.lodCameraRecords->pointer);
    context.lodRecordCount = uint32_t(job.lodCameraRecords->length);
  }
  SplitPackets& splits = context.splits;
  splits.packets = job.packets;
  splits.splitCount = job.splitCount < kMaxTestedSplits ? job.splitCount : kMaxTestedSplits;
  int32_t first = 0;
  for (uint32_t i = 0; i < splits.splitCount; ++i) {
    const int32_t count = job.packetCounts[i] > 0 ? job.packetCounts[i] : 0;
    splits.first[i] = first;
    splits.count[i] = count;
    first += count;
  }
  context.firstLod = job.firstLod < 0 ? 0 : job.firstLod > 31 ? 31 : job.firstLod;
  if (job.sphereCount != 0) PackCasterSlopes(job, &context.casterSlopes);
  return context;
}

void Count(const CullContext& context, int32_t CullingStatistics::*counter) {
  if (context.statistics != nullptr) {
    __atomic_fetch_add(&(context.statistics->*counter), 1, __ATOMIC_SEQ_CST);
  }
}

void CountLod(const CullContext& context, int32_t lod) {
  if (context.statistics != nullptr) {
    __atomic_fetch_add(&context.statistics->lodCounts[lod < 3 ? lod : 3], 1, __ATOMIC_SEQ_CST);
  }
}

int32_t CulledByLod(const CullContext& context) {
  Count(context, &CullingStatistics::culledByLod);
  return kLodCulled;
}

// The receiver spheres that a caster at `box`, with its shadow cast along
// the light, may reach; from the first sphere that holds caster and shadow
// whole, later spheres are not looked at.
uint32_t ReceiverSphereMask(const CullJobRecord& job, const CullContext& context,
                            const InstanceBounds& box) {
  const float(*m)[3] = job.lightRotation.rows;
  const Float3 c = Load3(box.centre);
  const Float3 lightCentre = {(c.x * m[0][0] + c.y * m[1][0]) + c.z * m[2][0],
                               (c.x * m[0][1] + c.y * m[1][1]) + c.z * m[2][1],
                               (c.x * m[0][2] + c.y * m[1][2]) + c.z * m[2][2]};
  const Float3 e = Load3(box.extents);
  const float radius = math::Sqrt(Dot(e, e));
  const Float3 forward = {m[0][2], m[1][2], m[2][2]};

  // How far the shadow can reach before it leaves the caster planes: the
  // least of the planes' lengths, NaN lengths not counting, four planes at a
  // time. Only a zero's sign depends on the order, and the clamp drops it.
  const CasterSlopes& slopes = context.casterSlopes;
  const __m128 cx = _mm_set1_ps(c.x);
  const __m128 cy = _mm_set1_ps(c.y);
  const __m128 cz = _mm_set1_ps(c.z);
  const __m128 r = _mm_set1_ps(radius);
  __m128 least = _mm_set1_ps(__builtin_inff());
  for (int32_t i = 0; i < slopes.paddedCount; i += 4) {
    __m128 dot = _mm_add_ps(_mm_mul_ps(_mm_load_ps(&slopes.x[i]), cx),
                            _mm_mul_ps(_mm_load_ps(&slopes.y[i]), cy));
    dot = _mm_add_ps(dot, _mm_mul_ps(_mm_load_ps(&slopes.z[i]), cz));
    const __m128 reach = _mm_add_ps(_mm_add_ps(dot, _mm_load_ps(&slopes.d[i])),
                                    _mm_mul_ps(r, _mm_load_ps(&slopes.across[i])));
    // minps keeps its second operand when the first is NaN.
    least = _mm_min_ps(_mm_div_ps(reach, _mm_load_ps(&slopes.a[i])), least);
  }
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
  float shadow = _mm_cvtss_f32(least);
  for (uint32_t i = uint32_t(slopes.count); i < job.casterPlaneCount; ++i) {
    const CasterSlope slope = SlopeOf(job.casterPlanes[i], forward);
    const float length =
        ((Dot(Load3(job.casterPlanes[i].normal), c) + job.casterPlanes[i].distance) +
         radius * slope.across) /
        slope.a;
    if (!math::IsNaN(length) && length < shadow) shadow = length;
  }
  shadow = shadow > 0.0f ? shadow : 0.0f;

  const uint32_t count = job.sphereCount < kMaxTestedSplits ? job.sphereCount : kMaxTestedSplits;
  uint32_t bits = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const ReceiverSphere& sphere = job.spheres[j];
    const Float3 p = {lightCentre.x - sphere.centre[0], lightCentre.y - sphere.centre[1],
                       lightCentre.z - sphere.centre[2]};
    const float across = p.x * p.x + p.y * p.y;
    const float t = math::Squared(radius + sphere.radius) - across;
    if (t < 0.0f || (p.z > 0.0f && p.z * p.z > t)) continue;
    bits |= 1u << j;
    const float inside = sphere.radius * sphere.factor - radius;
    if (inside > 0.0f) {
      const float nearest = across + p.z * p.z;
      const float farthest = across + math::Squared(p.z + shadow);
      const float reach = math::IsNaN(farthest) || nearest > farthest ? nearest : farthest;
      if (inside * inside > reach) break;
    }
  }
  return bits;
}

uint32_t TestCullingPlanes(const CullJobRecord& job, const CullContext& context, int32_t k,
                           uint32_t planeMask, uint32_t shadowMode, bool exclusionCandidate) {
  const InstanceDataStore& store = job.store;
  if ((store.active[k >> 6] >> (k & 63) & 1) == 0) {
    Count(context, &CullingStatistics::culledInactive);
    return 0;
  }
  const uint32_t layer = store.renderers[k].layer;
  if (job.layerMask == 0 || (job.layerMask >> (layer & 31) & 1) == 0) {
    Count(context, &CullingStatistics::culledByLayer);
    return 0;
  }
  if (exclusionCandidate && (job.exclusionFlags & 1) != 0) {
    Count(context, &CullingStatistics::culledByShadowMode);
    return 0;
  }
  if (job.viewKind == kCameraView && shadowMode == kShadowsOnly) {
    Count(context, &CullingStatistics::culledByShadowMode);
    return 0;
  }
  if (job.viewKind == kLightView && shadowMode == kShadowsOff) return 0;
  if (job.splitCount == 0) {
    Count(context, &CullingStatistics::culledBySplits);
    return 0;
  }
  const InstanceBounds& box = store.worldBounds[k];
  uint32_t mask = planeMask;
  if (mask != 0 && job.sphereCount != 0) mask &= ReceiverSphereMask(job, context, box);
  if (mask == 0) {
    Count(context, &CullingStatistics::culledBySplits);
    return 0;
  }
  if (job.occlusionContext != nullptr) {
    const InstanceBounds copy = box;
    if (!OcclusionTestAabb(job.occlusionContext, &copy)) {
      Count(context, &CullingStatistics::culledByOcclusion);
      return 0;
    }
  }
  return mask;
}

// The fade code of a position f in a fade band: 0..126 fading in for f < 0,
// 128..254 fading out otherwise.
int32_t FadeOf(float f) {
  const int32_t v = math::TruncateToInt32((f + 1.0f) * 127.0f + 0.5f);
  if (f < 0.0f) return v < 126 ? v : 126;
  const int32_t capped = v < 254 ? v : 254;
  return capped > 128 ? capped : 128;
}

// The small-object fade of an instance outside LOD groups: culled beyond the
// distance where it reaches the minimum relative size, fading out over the
// last tenth before.
int32_t SelectSmallObjectFade(const CullJobRecord& job, const CullContext& context,
                              bool smallObjectCulling, float q, float size) {
  const float m = job.minimumRelativeSize;
  if (job.viewKind >= 4 || !smallObjectCulling || m == 0.0f) return kLodVisible;
  const float cutOff = size / m;
  if (q > cutOff * cutOff) {
    Count(context, &CullingStatistics::culledTooSmall);
    return kLodCulled;
  }
  const float fadeStart = size / (m * 0.1f + m);
  const float band = cutOff - fadeStart;
  const float f = (cutOff - math::Sqrt(q)) / (0.0f > band ? 0.0f : band);
  return f > 1.0f ? kLodVisible : FadeOf(f);
}

int32_t CountTrailingZeros(uint32_t b) { return b == 0 ? 32 : __builtin_ctz(b); }

int32_t SelectGroupLod(const CullJobRecord& job, const CullContext& context, uint32_t group,
                       uint32_t lodMask) {
  // A group index the records do not reach (a stale index, or none with a
  // LOD mask left over) selects no LOD.
  if (group >= context.lodRecordCount) return CulledByLod(context);
  const LodCameraRecord& record = context.lodRecords[group];
  if (record.forcedLodMask != 0) {
    const uint32_t forced = lodMask & record.forcedLodMask;
    if (forced == 0) return CulledByLod(context);
    CountLod(context, CountTrailingZeros(forced));
    return kLodVisible;
  }
  const float q = ScaledSquaredDistance(job, record.position);

  // Bit 0 of b stands for LOD i: one LOD before the first of the instance's,
  // so that it can fade in from its predecessor's band.
  const int32_t u = context.firstLod;
  uint32_t b = (lodMask >> u) << u;
  int32_t i = CountTrailingZeros(b) - 1;
  i = i > u ? i : u;
  b >>= i;
  float end = 0.0f;
  for (;;) {
    if (b == 0) return CulledByLod(context);
    const float start = i == u ? 0.0f : record.squaredDistances[i - 1];
    if (start > q) return CulledByLod(context);
    end = record.squaredDistances[i];
    if (q > end) {
      ++i;
      b >>= 1;
      continue;
    }
    break;
  }

  const uint32_t w = b & 3;  // bit 0: this LOD is the instance's; bit 1: the next is
  if (w == 0) return CulledByLod(context);
  if (w == 3) {
    CountLod(context, i);
    return kLodVisible;
  }
  const float d = math::Sqrt(q);
  const float e = math::Sqrt(end);
  if (record.positionFade[i] != 0) {
    CountLod(context, i);
    if (w == 2) return kFadeToFinerStart;
    const float start = i == 0 ? record.worldSize : math::Sqrt(record.squaredDistances[i - 1]);
    const float travelled = d - start;
    return FadeOf((0.0f > travelled ? 0.0f : travelled) / (e - start)) | kPositionFadeTag;
  }
  const float width = record.fadeWidths[i];
  if (width > e - d) {
    const float f = (e - d) / width;
    CountLod(context, i);
    return FadeOf(w == 2 ? -f : f);
  }
  if (w == 1) {
    CountLod(context, i);
    return kLodVisible;
  }
  return CulledByLod(context);
}

int32_t SelectLodWithCrossFade(const CullJobRecord& job, const CullContext& context, uint32_t group,
                               uint32_t lodMask, bool smallObjectCulling, float q, float size) {
  if (group == kNoLodGroup && lodMask == 0) {
    return SelectSmallObjectFade(job, context, smallObjectCulling, q, size);
  }
  return SelectGroupLod(job, context, group, lodMask);
}

// The largest of the box's three sizes; a NaN size does not count.
float LargestSize(const float* extents) {
  float size = -__builtin_inff();
  for (int32_t axis = 0; axis < 3; ++axis) {
    const float s = 2.0f * extents[axis];
    if (s > size) size = s;
  }
  return size;
}

// Light splits past the distance where the instance drops below their
// minimum relative size lose it.
uint32_t ApplySplitSizes(const CullJobRecord& job, uint32_t mask, float q, float size) {
  const uint32_t n = job.splitCount;
  if (n == 6) {
    return q > math::Squared(size / job.splitMinimumRelativeSizes[0]) ? mask & ~0x3Fu : mask;
  }
  for (uint32_t i = 0; i < n && i < 4; ++i) {
    if (q > math::Squared(size / job.splitMinimumRelativeSizes[i])) mask &= ~(1u << i);
  }
  return mask;
}

// The mesh LOD values of the mesh key seen last: consecutive slots of one
// mesh (instances created together) skip the map look-up and the copy. The
// map does not change while the job runs.
class LastMeshLods {
 public:
  // The key's values; a count of 0 when the map lacks the key.
  const MeshDescriptorLods& Of(const UnsafeConcurrentHashTable* map, uint64_t key) {
    if (held_ && key == key_) return lods_;
    const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(map, key);
    lods_ = {};
    if (entry >= 0) __builtin_memcpy(&lods_, map->ValueAt(entry, kMeshDescriptorBytes), sizeof(lods_));
    key_ = key;
    held_ = true;
    return lods_;
  }

 private:
  uint64_t key_ = 0;
  bool held_ = false;
  MeshDescriptorLods lods_ = {};
};

// The visible slots of a block whose mesh LODs depend on their distance:
// queued while the block is culled, their double-precision levels worked out
// side by side in vector lanes afterwards.
struct MeshLodQueue {
  double q[kSlotBlock];
  double extent[kSlotBlock];
  double bias[kSlotBlock];
  double slope[kSlotBlock];
  double offset[kSlotBlock];
  double last[kSlotBlock];
  int32_t lods[kSlotBlock];
  int32_t visible[kSlotBlock];  // the slot's place among the block's visible slots
  int32_t count;
};
static_assert(kSlotBlock % WidestDoubles::kWidth == 0, "the lanes past a block's count lie in the queue");

// The slot's mesh LOD where it does not depend on the distance; otherwise
// the slot is queued under its place among the visible slots, where its LOD
// is set once the queue's levels are known.
int32_t SelectMeshLod(const CullJobRecord& job, LastMeshLods& meshLods, int32_t k,
                      const InstanceBounds& box, int32_t visibleIndex, MeshLodQueue& queue) {
  const MeshDescriptorLods& lods = meshLods.Of(job.meshDescriptors, job.store.meshKey[k]);
  const int32_t c = lods.lodCount;
  if (c <= 1) return 0;
  const MeshLodSetting& setting = job.store.meshLod[k];
  if (setting.forcedLod >= 0) return setting.forcedLod < c - 1 ? setting.forcedLod : c - 1;

  double q;
  if (job.orthographic != 0) {
    q = double(job.meshLodDistanceScale);
  } else {
    const double dx = double(box.centre[0]) - double(job.cameraPosition[0]);
    const double dy = double(box.centre[1]) - double(job.cameraPosition[1]);
    const double dz = double(box.centre[2]) - double(job.cameraPosition[2]);
    q = ((dx * dx + dy * dy) + dz * dz) * double(job.meshLodDistanceScale);
  }
  const double ex = box.extents[0];
  const double ey = box.extents[1];
  const double ez = box.extents[2];
  const int32_t n = queue.count++;
  queue.q[n] = q;
  queue.extent[n] = (ex * ex + ey * ey) + ez * ez;
  queue.bias[n] = double(lods.lodBias);
  queue.slope[n] = double(lods.lodSlope);
  queue.offset[n] = double(setting.offset);
  queue.last[n] = double(c - 1);
  queue.visible[n] = visibleIndex;
  return 0;
}

// A visible slot of the block, its mesh LOD not yet shown.
struct VisibleSlot {
  int32_t slot;
  int32_t position;
  int32_t lodFade;  // the LOD selection's result
  int32_t meshLod;  // selected; a queued slot's once the queue's levels are known
};

bool MeshLodCrossFadeOn(const CullJobRecord& job) {
  return job.crossFadeEnabled != 0 && job.meshLodCrossFadeEnabled != 0;
}

bool FadeJustStarted(uint8_t state) { return state == kFadeToCoarserStart || state == kFadeToFinerStart; }

// Whether a mesh-LOD fade that an earlier frame set and the fade job has
// since advanced is under way at the slot: its state is then the fade byte.
bool MeshLodFadeUnderWay(const CullJobRecord& job, int32_t k, int32_t r) {
  if (!MeshLodCrossFadeOn(job) || r != kLodVisible) return false;
  const uint8_t state = job.meshLodFadeStates[k];
  return job.previousMeshLods[k] != kNoMeshLod && state != kNoFade && !FadeJustStarted(state);
}

// The mesh LOD the slot shows for the selected `lod`; a change of the
// selected LOD starts a fade to it.
int32_t ShownMeshLod(const CullJobRecord& job, int32_t k, int32_t r, int32_t lod) {
  if (!MeshLodCrossFadeOn(job)) return lod;
  uint8_t& previous = job.previousMeshLods[k];
  uint8_t& state = job.meshLodFadeStates[k];
  // The mesh LOD holds still while the LOD group fades.
  if (r != kLodVisible) return previous != kNoMeshLod ? previous : lod;
  if (previous == kNoMeshLod) {
    previous = uint8_t(lod);
    return lod;
  }
  if (state == kNoFade) {
    if (lod == previous) return lod;
    const int32_t old = previous;
    previous = uint8_t(lod);
    state = lod < old ? kFadeToFinerStart : kFadeToCoarserStart;
    return old;
  }
  if (FadeJustStarted(state)) return previous;
  // prev holds the LOD faded to; the partner is one finer or coarser.
  return previous | (state & kFadeToFinerBit) | kMeshLodFadingBit;
}

// Culls one slot: writes its visibility and fade bytes, and lists a visible
// slot for its mesh LOD.
void CullInstance(const CullJobRecord& job, const CullContext& context, LastMeshLods& meshLods, int32_t k,
                  uint32_t planeMask, MeshLodQueue& queue, VisibleSlot* visible, int32_t* visibleCount) {
  const InstanceDataStore& store = job.store;
  const int32_t position = store.instanceIndex[k];
  // Without statistics to tell why, an instance no split keeps is culled
  // whatever the tests before the planes say.
  if (planeMask == 0 && context.statistics == nullptr) {
    job.visibility[position] = 0;
    return;
  }
  const uint16_t flags = store.renderers[k].flags;
  const uint32_t shadowMode = (flags >> kRendererShadowModeShift) & 3;
  const int16_t lighting = store.lightingIndex[k];
  uint32_t mask =
      TestCullingPlanes(job, context, k, planeMask, shadowMode, lighting >= 0 || lighting == -2);
  if (mask == 0) {
    job.visibility[position] = 0;
    return;
  }

  const InstanceBounds& box = store.worldBounds[k];
  const float q = ScaledSquaredDistance(job, box.centre);
  const float size = LargestSize(box.extents);
  const uint32_t group = uint32_t(store.lodGroup[k]);
  const uint32_t lodMask = store.lodMask[k];
  const bool smallObjectCulling = (flags & kRendererSmallObjectCulling) != 0;
  const int32_t r =
      SelectLodWithCrossFade(job, context, group, lodMask, smallObjectCulling, q, size);
  if (r == kLodCulled) {
    job.visibility[position] = 0;
    return;
  }
  if (job.viewKind == kLightView && group == kNoLodGroup && lodMask == 0 && smallObjectCulling &&
      job.splitCount != 0) {
    mask = ApplySplitSizes(job, mask, q, size);
    if (mask == 0) {
      job.visibility[position] = 0;
      return;
    }
  }
  if (job.extraBitEnabled != 0)
    mask = mask * 2 + uint32_t(store.extraVisible[k >> 6] >> (k & 63) & 1);

  const int32_t index = (*visibleCount)++;
  visible[index] = {k, position, r, SelectMeshLod(job, meshLods, k, box, index, queue)};
  const int32_t fade = MeshLodFadeUnderWay(job, k, r) ? job.meshLodFadeStates[k] : r;
  if (job.crossFadeEnabled != 0) mask = mask * 2 + (fade < kLodVisible ? 1u : 0u);
  job.visibility[position] = uint8_t(mask);
  job.fades[position] = uint8_t(fade);
  Count(context, &CullingStatistics::visible);
}

// The mesh LODs of the queued slots, worked out side by side.
void SelectQueuedMeshLods(MeshLodQueue& queue, VisibleSlot* visible) {
  MeshLodLevels({queue.q, queue.extent, queue.bias, queue.slope, queue.offset, queue.last}, queue.count,
                queue.lods);
  for (int32_t n = 0; n < queue.count; ++n) visible[queue.visible[n]].meshLod = queue.lods[n];
}

}  // namespace

void CullInstancesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& job = *static_cast<const CullJobRecord*>(jobData);
  const CullContext context = PrepareContext(job);
  LastMeshLods meshLods;
  MeshLodQueue queue{};
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ForEachPiece(begin, end, kSlotBlock, [&](int32_t first, int32_t last) {
      const int32_t count = last - first;
      // Ahead of the per-instance tests that may not need them: the plane
      // tests have no side effects.
      uint32_t planeMasks[kSlotBlock];
      SplitPlaneMasks(context.splits, job.store.worldBounds + first, count, planeMasks);
      VisibleSlot visible[kSlotBlock];
      int32_t visibleCount = 0;
      queue.count = 0;
      for (int32_t i = 0; i < count; ++i) {
        CullInstance(job, context, meshLods, first + i, planeMasks[i], queue, visible, &visibleCount);
      }
      SelectQueuedMeshLods(queue, visible);
      for (int32_t i = 0; i < visibleCount; ++i) {
        const VisibleSlot& slot = visible[i];
        job.meshLods[slot.position] = uint8_t(ShownMeshLod(job, slot.slot, slot.lodFade, slot.meshLod));
      }
    });
  }
}
KERNLIB_KERNEL_ENTRY(CullInstancesJob)

KERNLIB_ISA_END
