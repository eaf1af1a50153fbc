/*
 * Computes how deep lights and reflection probes reach in each view, then marks the depth bins
 * those ranges touch. The two range jobs write one DepthRange per (view, item) index; the binning
 * job reads such ranges, lights of all views before the probes, so they must be complete before it
 * starts. Each job loops until GetWorkStealingRange has no more work, and an index writes only its
 * own range or its own chunk of bins, so the bin words need no atomic updates.
 */
#include "kernlib/rendering/LightDepthJobs.h"

#include "kernlib/rendering/ViewGeometry.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kBinsPerChunk = 128;
constexpr int32_t kMaxBinnedItems = 65535;

// Starts from the depth range of the whole sphere around the light and tightens it for spots. A
// spot is a cone with a rounded cap: its depth extremes lie at the apex, on the cap's rim or on
// the sphere itself.
DepthRange LightDepthRange(const float* view, const LightRecord& light) {
  const Float3 position = MatrixColumn(light.localToWorld, 3);
  const float range = light.range;
  const Float3 apex = TransformPoint(view, position);
  const float apexDepth = -apex.z;
  float nearDepth = apexDepth - range;
  float farDepth = apexDepth + range;
  if (light.type == kSpotLight) {
    const float halfAngle = light.spotAngle * 0.017453292f * 0.5f;
    const float c = math::Cos(halfAngle);
    const float s = math::Sin(halfAngle);
    const Float3 forward = MatrixColumn(light.localToWorld, 2);
    const Float3 capCentre = TransformPoint(view, position + (range * c) * forward);
    const float capDepth = -capCentre.z;
    const Float3 axis{capCentre.x - apex.x, capCentre.y - apex.y, capDepth - apexDepth};
    // Sine of the angle between the cone axis and the view direction. A flat disc of radius r
    // facing along the axis reaches r times this sine in depth, so a spot aimed straight along the
    // view gets 0.
    const float sine =
        math::Sqrt(1.0f - axis.z * axis.z / (axis.x * axis.x + axis.y * axis.y + axis.z * axis.z));
    // The divisor equals cos(halfAngle), so this comes to range * sin(halfAngle), the radius of
    // the cap's rim.
    const float capRadius = s * (range * c) / math::Sin(1.5707964f - halfAngle);
    const float k = range * c * c;
    // The sphere bound holds where the cone holds the direction towards
    // (or away from) the viewer; elsewhere the cap rim bounds the depth.
    if (k > -axis.z) nearDepth = MinKeeping(apexDepth, capDepth - capRadius * sine);
    if (k > axis.z) farDepth = MaxKeeping(apexDepth, capDepth + capRadius * sine);
  } else if (light.type != kPointLight) {
    // An inverted range marks a light that is not binned; the clamp below turns it into (largest
    // float, 0), still inverted.
    nearDepth = kLargestFloat;
    farDepth = -kLargestFloat;
  }
  return {nearDepth > 0.0f ? nearDepth : 0.0f, farDepth > 0.0f ? farDepth : 0.0f};
}

DepthRange ProbeDepthRange(const float* view, const ReflectionProbeRecord& probe, bool rotated) {
  float quaternion[4];
  ProbeRotation(probe, rotated, quaternion);
  const Float3 centre{probe.centre[0], probe.centre[1], probe.centre[2]};
  DepthRange range{kLargestFloat, -kLargestFloat};
  for (int32_t corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner number pick the signs of x, y and z: corner 5 is (+, -, +).
    const Float3 offset{(corner & 1 ? 1.0f : -1.0f) * probe.halfExtents[0],
                        (corner & 2 ? 1.0f : -1.0f) * probe.halfExtents[1],
                        (corner & 4 ? 1.0f : -1.0f) * probe.halfExtents[2]};
    const Float3 p = centre + Rotate(quaternion, offset);
    // Only the view matrix's third row is needed for depth, and the sign flips because view space
    // looks along negative z.
    const float depth = -(view[2] * p.x + view[6] * p.y + view[10] * p.z + view[14]);
    range.nearDepth = MinKeeping(range.nearDepth, depth);
    range.farDepth = MaxKeeping(range.farDepth, depth);
  }
  return range;
}

// Adds item `item` to the bins [first, last] of one view's bin words.
void BinItem(uint32_t* viewBins, int32_t wordsPerBin, int32_t spanWord, int32_t first, int32_t last,
             uint32_t item) {
  // Each bin holds two span words, 0 for lights and 1 for probes, followed by the item bits.
  const int64_t stride = int64_t(wordsPerBin) + 2;
  for (int32_t bin = first; bin <= last; ++bin) {
    uint32_t* words = viewBins + bin * stride;
    const uint32_t span = words[spanWord];
    const uint32_t low = span & 0xFFFFu;
    const uint32_t high = span >> 16;
    // The low half is the smallest item index and the high half the largest. The empty word holds
    // 65535 and 0, so the first item replaces both: item 40 gives 40 in each half and sets bit 8
    // of words[3].
    words[spanWord] = (item < low ? item : low) | ((item > high ? item : high) << 16);
    words[2 + item / 32] |= 1u << (item % 32);
  }
}

}  // namespace

int32_t DepthBinIndex(float depth, float scale, float bias, bool orthographic) {
  // Perspective bins are spaced by the logarithm of depth, so they get thicker with distance. With
  // scale 8 and bias 0, depths 4 and 8 fall in bins 16 and 24.
  const float x = orthographic ? depth : math::Log2(depth);
  return math::TruncateToInt32(x * scale + bias);
}

void LightDepthRangeJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const LightDepthRangeData*>(jobData);
  const int32_t lights = data.lightCount;
  // Also keeps the division by the light count below from dividing by zero.
  if (lights <= 0) return;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) {
      // With 10 lights, index 13 is light 3 of view 1.
      const int32_t view = i / lights;
      if (view >= kMaxLightViews) continue;
      data.ranges[i] = LightDepthRange(data.views[view], data.lights[i % lights]);
    }
  }
}
KERNLIB_KERNEL_ENTRY(LightDepthRangeJob)

void ProbeDepthRangeJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const ProbeDepthRangeData*>(jobData);
  const int32_t probes = data.probeCount;
  if (probes <= 0) return;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t view = i / probes;
      if (view >= kMaxLightViews) continue;
      data.ranges[i] =
          ProbeDepthRange(data.views[view], data.probes[i % probes], data.rotated != 0);
    }
  }
}
KERNLIB_KERNEL_ENTRY(ProbeDepthRangeJob)

void LightDepthBinningJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const DepthBinningData*>(jobData);
  const int32_t chunks = data.chunksPerView;
  const int32_t lights = data.lightCount;
  const int32_t probes = data.probeCount;
  const int32_t views = data.viewCount;
  const int32_t wordsPerBin = data.wordsPerBin;
  if (chunks <= 0 || views <= 0 || views > kMaxLightViews || lights < 0 || probes < 0 ||
      wordsPerBin < 0)
    return;
  // Items whose bit would fall past the bin's words, or whose index does not
  // fit the span words' 16 bits (the engine keeps L + P at or below 65535),
  // are left out.
  int64_t bitCapacity = int64_t(wordsPerBin) * 32;
  if (bitCapacity > kMaxBinnedItems) bitCapacity = kMaxBinnedItems;
  const int32_t binnedLights = lights < bitCapacity ? lights : int32_t(bitCapacity);
  // Probes are numbered after all the lights. With 2 words per bin and 60 lights, only 4 probes
  // fit; with more lights than bits this is negative and the probe loop does not run.
  const int64_t probeRoom = bitCapacity - lights;
  const int32_t binnedProbes = probes < probeRoom ? probes : int32_t(probeRoom);
  const bool orthographic = data.orthographic != 0;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t b = begin; b < end; ++b) {
      const int32_t view = b / chunks;
      if (view >= views) continue;
      // The last chunk may be short: with 300 bins per view, chunk 2 covers bins 256 to 299.
      const int32_t first = (b % chunks) * kBinsPerChunk;
      const int32_t last =
          (first + kBinsPerChunk < data.binsPerView ? first + kBinsPerChunk : data.binsPerView) - 1;
      uint32_t* viewBins =
          data.binWords + int64_t(view) * data.binsPerView * (int64_t(wordsPerBin) + 2);
      for (int32_t bin = first; bin <= last; ++bin) {
        uint32_t* words = viewBins + bin * (int64_t(wordsPerBin) + 2);
        // Only the span words are reset. Item bits are merely ORed in, so they must be zero before
        // the job runs.
        words[0] = kEmptyIndexSpanWord;
        words[1] = kEmptyIndexSpanWord;
      }
      auto binRange = [&](const DepthRange& range, int32_t spanWord, uint32_t item) {
        int32_t from = DepthBinIndex(range.nearDepth, data.binScale, data.binBias, orthographic);
        int32_t to = DepthBinIndex(range.farDepth, data.binScale, data.binBias, orthographic);
        // Clipping to the chunk leaves the rest to other indexes: an item over bins 100 to 200
        // gets 128 to 200 from chunk 1 and 100 to 127 from chunk 0. An item outside the chunk ends
        // up with from above to and marks nothing.
        if (from < first) from = first;
        if (to > last) to = last;
        BinItem(viewBins, wordsPerBin, spanWord, from, to, item);
      };
      const DepthRange* lightRanges = data.ranges + int64_t(view) * lights;
      for (int32_t k = 0; k < binnedLights; ++k) binRange(lightRanges[k], 0, uint32_t(k));
      // With 2 views, 10 lights and 3 probes, the probe ranges of view 1 start at 20 + 3 = 23.
      const DepthRange* probeRanges =
          data.ranges + int64_t(views) * lights + int64_t(view) * probes;
      for (int32_t p = 0; p < binnedProbes; ++p) binRange(probeRanges[p], 1, uint32_t(lights + p));
    }
  }
}
KERNLIB_KERNEL_ENTRY(LightDepthBinningJob)

KERNLIB_ISA_END
