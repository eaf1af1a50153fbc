#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The job's auxiliary argument: the engine's transform array and how the
// job's work is split.
struct TransformArrayRef {
  uint64_t transformArray;
  int32_t mode;  // kStealRanges: work-stealing ranges; else one range per job index
  int32_t unread;
};
constexpr int32_t kStealRanges = 1;

struct TrackTransformData {
  float* positions;  // 0: 3 floats per item, as last stored
  uint64_t unread8;
  float* rotations;  // 16: quaternion x, y, z, w
  uint64_t unread24;
  float* scales;  // 32: 3 floats
  uint64_t unread40;
  uint8_t* dirty;  // 48: bit 0 forces a rebuild
  uint64_t unread56;
  const int32_t* modes;  // 64: kEngineMatrixMode: the engine's local-to-world matrix
  uint64_t unread72;
  const float* inputs;  // 80: 4x4 per item, by columns
  uint64_t unread88;
  float* products;  // 96
  uint64_t unread104;
  float* trs;  // 112
  uint64_t unread120;
  float* spheres;  // 128: centre, radius
  uint64_t unread136;
  float threshold;  // 144: for squared differences
};
static_assert(offsetof(TrackTransformData, rotations) == 16, "engine layout");
static_assert(offsetof(TrackTransformData, dirty) == 48, "engine layout");
static_assert(offsetof(TrackTransformData, modes) == 64, "engine layout");
static_assert(offsetof(TrackTransformData, inputs) == 80, "engine layout");
static_assert(offsetof(TrackTransformData, trs) == 112, "engine layout");
static_assert(offsetof(TrackTransformData, spheres) == 128, "engine layout");
static_assert(offsetof(TrackTransformData, threshold) == 144, "engine layout");
constexpr int32_t kEngineMatrixMode = 1;

// For each transform of the range (sorted order): stores its position,
// rotation and scale when they moved past the threshold; when anything
// changed or the item is dirty, rebuilds its world matrix, the matrix with
// its second and third columns exchanged, the product with its input matrix
// and the bounding sphere of the unit box under that product (parallel job
// over the transform array).
void TrackTransformChangesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                              int32_t jobIndex);

KERNLIB_ISA_END
