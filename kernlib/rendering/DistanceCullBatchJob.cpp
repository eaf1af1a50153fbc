/*
 * Walks the candidate list once and packs the items that pass the layer mask and the distance test
 * into parallel output arrays, so one index finds an item's copied record, packed record and id.
 * The running visible count is both the next write position and the end of the open batch. The
 * output arrays need room for as many items as there are candidates.
 */
#include "kernlib/rendering/DistanceCullBatchJob.h"

#include "kernlib/runtime/KernelMath.h"

KERNLIB_ISA_BEGIN
namespace {

// Falls linearly to 0 at the limit: with limit 100 and fadeFraction 0.8 the band is 20 long, so
// distance 90 gives 10 / 20 = 0.5. A fraction of 1 at the limit gives 0 / 0, a NaN, which becomes
// 1.
float FadeOf(float limit, float distance, float fadeFraction, float multiplier) {
  float fade = (limit - distance) / ((1.0f - fadeFraction) * limit);
  if (fade != fade) {
    fade = 1.0f;
  } else if (fade < 0.0f) {
    fade = 0.0f;
  } else if (fade > 1.0f) {
    fade = 1.0f;
  }
  return fade * multiplier;
}

PackedInstanceRecord PackedRecordOf(const DistanceCullData& data, int32_t item, float fade) {
  PackedInstanceRecord packed;
  const float* matrix = data.matrices + int64_t(item) * 16;
  const float* value16 = data.values16 + int64_t(item) * 4;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) packed.columns[c][r] = matrix[4 * c + r];
    packed.columns[c][3] = value16[c];
  }
  packed.columns[3][0] = fade;
  // Copies the two words bit for bit; assigning them would convert the integers to floats.
  __builtin_memcpy(&packed.columns[3][1], data.values8 + int64_t(item) * 2, 8);
  packed.columns[3][3] = value16[3];
  return packed;
}

}  // namespace

void DistanceCullBatchJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  const auto& data = *static_cast<const DistanceCullData*>(jobData);
  int32_t visible = 0;
  int32_t batchBegin = 0;
  int32_t batches = 0;
  for (int32_t k = 0; k < data.candidateCount; ++k) {
    const int32_t item = data.candidates[k];
    const uint32_t layer = data.layerRecords[item] & 0xFF;
    if ((data.layerMask >> (layer & 31) & 1) == 0) continue;
    const BoundingSphere& sphere = data.spheres[item];
    const float dx = data.camera[0] - sphere.centre[0];
    const float dy = data.camera[1] - sphere.centre[1];
    const float dz = data.camera[2] - sphere.centre[2];
    const float distance = math::Sqrt(dx * dx + dy * dy + dz * dz);
    const DistanceLimit& limits = data.limits[item];
    // A NaN override fails the comparison and leaves the item's own limit.
    const float reach =
        data.distanceOverride < limits.maximumDistance ? data.distanceOverride : limits.maximumDistance;
    const float limit = reach + sphere.radius;
    if (distance > limit) continue;

    // Closes a full batch only when another item follows: 250 visible items give one batch, 251
    // give [0, 250) and [250, 251).
    if (visible - batchBegin == kDistanceCullBatchSize) {
      data.outBatches[batches++] = {batchBegin, visible};
      batchBegin = visible;
    }
    __builtin_memcpy(data.outRecords + int64_t(visible) * 64, data.sourceRecords + int64_t(item) * 64, 64);
    const float fade = FadeOf(limit, distance, limits.fadeFraction, data.fadeMultipliers[item]);
    data.outPacked[visible] = PackedRecordOf(data, item, fade);
    data.outIds[visible] = data.ids[item];
    ++visible;
  }
  if (visible > batchBegin) data.outBatches[batches++] = {batchBegin, visible};
  *data.outBatchCount = batches;
}
KERNLIB_KERNEL_ENTRY(DistanceCullBatchJob)

KERNLIB_ISA_END
