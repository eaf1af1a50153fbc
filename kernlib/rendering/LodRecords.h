#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/ListRange.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// A LOD group holds at most this many LODs.
constexpr int32_t kMaxLods = 8;

// The engine's description of one LOD group.
struct LodGroupDescription {
  uint16_t heights[kMaxLods];        // 0: relative screen height where LOD k ends, / 65535
  uint16_t fadeWidths[kMaxLods];     // 16: cross-fade width as a fraction of LOD k's range, / 65535
  uint8_t rendererCounts[kMaxLods];  // 32
  int16_t lodCount;                  // 40: the count in the low byte
};
static_assert(sizeof(LodGroupDescription) == 42, "engine layout");
static_assert(offsetof(LodGroupDescription, lodCount) == 40, "engine layout");

// Fade mode byte of a group: bits 0-1 the mode, bit 2 spares a last LOD with
// a single renderer the position-based fade.
enum LodFadeMode : uint8_t {
  kLodFadeNone = 0,
  kLodCrossFade = 1,
  kLodPositionFade = 2,
  kLodFadeModeMask = 3,
  kLodSingleLastSkipsPositionFade = 4,
};

// A group's thresholds as relative heights.
struct LodGroupRecord {
  uint8_t valid;                       // 0
  uint8_t unwritten[3];                // 1
  int32_t lodCount;                    // 4
  int32_t rendererSum;                 // 8: 0 for a group without cross-fade
  float heights[kMaxLods];             // 12
  float fadeWidthFractions[kMaxLods];  // 44
};
static_assert(sizeof(LodGroupRecord) == 76, "engine layout");
static_assert(offsetof(LodGroupRecord, heights) == 12, "engine layout");
static_assert(offsetof(LodGroupRecord, fadeWidthFractions) == 44, "engine layout");

// A group's thresholds in world units, as the culling job reads them.
struct LodCameraRecord {
  float position[3];                 // 0: the group's reference point
  int32_t lodCount;                  // 12
  float squaredDistances[kMaxLods];  // 16: where LOD k ends
  float fadeWidths[kMaxLods];        // 48: 0 for none
  float worldSize;                   // 80
  uint8_t positionFade[kMaxLods];    // 84
  uint8_t forcedLodMask;             // 92: 0 for none
  uint8_t unwritten[3];              // 93
};
static_assert(sizeof(LodCameraRecord) == 96, "engine layout");
static_assert(offsetof(LodCameraRecord, squaredDistances) == 16, "engine layout");
static_assert(offsetof(LodCameraRecord, fadeWidths) == 48, "engine layout");
static_assert(offsetof(LodCameraRecord, worldSize) == 80, "engine layout");
static_assert(offsetof(LodCameraRecord, positionFade) == 84, "engine layout");
static_assert(offsetof(LodCameraRecord, forcedLodMask) == 92, "engine layout");

// Bit 3 of LodRecordJobRecord::flags: the forced LOD mask lists are there.
constexpr uint32_t kLodForcedMasksPresent = 1u << 3;

}  // namespace kernlib

KERNLIB_ISA_BEGIN

struct LodRecordJobRecord {
  const ListRange* ranges;  // 0
  uint64_t reserved8;
  const int32_t* destinationIndices;  // 16: by firstEntry + i
  uint64_t reserved24[5];
  const UnsafeArrayList* positionLists;  // 64: 3 floats per element
  uint64_t reserved72[3];
  const UnsafeArrayList* worldSizeLists;  // 96: float
  uint64_t reserved104[3];
  const UnsafeArrayList* fadeModeLists;  // 128: uint8
  uint64_t reserved136[3];
  const UnsafeArrayList* forcedMaskLists;  // 160: uint8
  uint64_t reserved168[3];
  const UnsafeArrayList* descriptionLists;  // 192: LodGroupDescription
  uint64_t reserved200[3];
  uint32_t flags;  // 224
  uint32_t reserved228;
  uint8_t crossFadeEnabled;  // 232
  uint8_t reserved233[7];
  LodGroupRecord* groupRecords;  // 240
  uint64_t reserved248;
  LodCameraRecord* cameraRecords;  // 256
  uint64_t reserved264;
  int32_t* rendererTotal;  // 272
};
static_assert(offsetof(LodRecordJobRecord, destinationIndices) == 16, "engine layout");
static_assert(offsetof(LodRecordJobRecord, positionLists) == 64, "engine layout");
static_assert(offsetof(LodRecordJobRecord, worldSizeLists) == 96, "engine layout");
static_assert(offsetof(LodRecordJobRecord, fadeModeLists) == 128, "engine layout");
static_assert(offsetof(LodRecordJobRecord, forcedMaskLists) == 160, "engine layout");
static_assert(offsetof(LodRecordJobRecord, descriptionLists) == 192, "engine layout");
static_assert(offsetof(LodRecordJobRecord, flags) == 224, "engine layout");
static_assert(offsetof(LodRecordJobRecord, crossFadeEnabled) == 232, "engine layout");
static_assert(offsetof(LodRecordJobRecord, groupRecords) == 240, "engine layout");
static_assert(offsetof(LodRecordJobRecord, cameraRecords) == 256, "engine layout");
static_assert(offsetof(LodRecordJobRecord, rendererTotal) == 272, "engine layout");

struct LodDistanceJobRecord {
  const ListRange* ranges;  // 0
  uint64_t reserved8;
  const UnsafeConcurrentHashTable* idMap;  // 16: 64-bit group id -> record index
  uint64_t reserved24;
  const UnsafeArrayList* idLists;  // 32: uint64
  uint64_t reserved40[3];
  const UnsafeArrayList* worldSizeLists;  // 64: float
  uint64_t reserved72[3];
  const UnsafeArrayList* positionLists;  // 96: 3 floats
  uint8_t reserved104[25];
  uint8_t crossFadeEnabled;  // 129
  uint8_t reserved130[6];
  const UnsafeArrayList* groupRecords;   // 136: LodGroupRecord
  const UnsafeArrayList* cameraRecords;  // 144: LodCameraRecord
};
static_assert(offsetof(LodDistanceJobRecord, idMap) == 16, "engine layout");
static_assert(offsetof(LodDistanceJobRecord, idLists) == 32, "engine layout");
static_assert(offsetof(LodDistanceJobRecord, worldSizeLists) == 64, "engine layout");
static_assert(offsetof(LodDistanceJobRecord, positionLists) == 96, "engine layout");
static_assert(offsetof(LodDistanceJobRecord, crossFadeEnabled) == 129, "engine layout");
static_assert(offsetof(LodDistanceJobRecord, groupRecords) == 136, "engine layout");
static_assert(offsetof(LodDistanceJobRecord, cameraRecords) == 144, "engine layout");

// {pointer, count} of the group ids ReleaseIds retires.
struct GroupIdList {
  const uint64_t* ids;
  int32_t count;
};

// Writes the group and camera records of every described group (parallel
// job over ListRanges) and adds the cross-fading renderers to the
// shared total.
void BuildLodGroupRecordsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                             int32_t jobIndex);

// Refreshes the distances of the camera records of groups that moved or
// changed size (parallel job over ListRanges).
void ComputeLodDistancesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                            int32_t jobIndex);

// Retires groups: removes each id from the map, puts its record index on the
// free list and marks the record invalid. Returns the released renderer
// sums.
uint32_t ReleaseIds(const GroupIdList* ids, UnsafeArrayList** groupRecords,
                    UnsafeConcurrentHashTable** idMap, UnsafeArrayList** freeRecordIndices);

KERNLIB_ISA_END
