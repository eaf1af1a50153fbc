#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

struct DistanceLimit {
  float maximumDistance;
  float fadeFraction;
};

struct BoundingSphere {
  float centre[3];
  float radius;
};
static_assert(sizeof(BoundingSphere) == 16, "engine layout");

// A visible item's four columns: the first three of its matrix, each with a
// component of its 16-byte value; then its fade, its 8-byte value and the
// last float of its 16-byte value.
struct PackedInstanceRecord {
  float columns[4][4];
};
static_assert(sizeof(PackedInstanceRecord) == 64, "engine layout");

// Visible instances [begin, end) drawn together.
struct InstanceBatchRange {
  int32_t begin;
  int32_t end;
};

struct DistanceCullData {
  const uint8_t* sourceRecords;  // 0: 64 bytes per item, copied whole
  uint64_t unread8;
  const float* matrices;  // 16: 4x4 per item, by columns
  uint64_t unread24[3];
  const DistanceLimit* limits;  // 48
  uint64_t unread56;
  const uint32_t* values8;  // 64: two 32-bit words per item
  uint64_t unread72;
  const float* values16;  // 80: 4 floats per item
  uint64_t unread88;
  const uint32_t* layerRecords;  // 96: the layer in the first byte
  uint64_t unread104[3];
  const float* fadeMultipliers;  // 128
  uint64_t unread136;
  const BoundingSphere* spheres;  // 144
  uint64_t unread152;
  const int32_t* ids;  // 160
  uint64_t unread168;
  float camera[3];  // 176
  uint8_t unread188[12];
  uint32_t layerMask;  // 200
  uint32_t unread204;
  const int32_t* candidates;  // 208
  uint64_t unread216;
  int32_t candidateCount;  // 224
  float distanceOverride;  // 228: NaN = none
  uint8_t* outRecords;     // 232
  uint64_t unread240;
  PackedInstanceRecord* outPacked;  // 248
  uint64_t unread256;
  int32_t* outIds;  // 264
  uint64_t unread272;
  InstanceBatchRange* outBatches;  // 280
  uint64_t unread288;
  int32_t* outBatchCount;  // 296
};
static_assert(offsetof(DistanceCullData, matrices) == 16, "engine layout");
static_assert(offsetof(DistanceCullData, limits) == 48, "engine layout");
static_assert(offsetof(DistanceCullData, layerRecords) == 96, "engine layout");
static_assert(offsetof(DistanceCullData, fadeMultipliers) == 128, "engine layout");
static_assert(offsetof(DistanceCullData, spheres) == 144, "engine layout");
static_assert(offsetof(DistanceCullData, camera) == 176, "engine layout");
static_assert(offsetof(DistanceCullData, layerMask) == 200, "engine layout");
static_assert(offsetof(DistanceCullData, candidates) == 208, "engine layout");
static_assert(offsetof(DistanceCullData, candidateCount) == 224, "engine layout");
static_assert(offsetof(DistanceCullData, distanceOverride) == 228, "engine layout");
static_assert(offsetof(DistanceCullData, outRecords) == 232, "engine layout");
static_assert(offsetof(DistanceCullData, outPacked) == 248, "engine layout");
static_assert(offsetof(DistanceCullData, outBatches) == 280, "engine layout");
static_assert(offsetof(DistanceCullData, outBatchCount) == 296, "engine layout");

// Visible instances per batch.
constexpr int32_t kDistanceCullBatchSize = 250;

// The candidates in a layer of the mask and within their distance limit, in
// list order: each gets its record copied, a packed record with its fade,
// and its id; they are cut into batches of 250 (single job).
void DistanceCullBatchJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

KERNLIB_ISA_END
