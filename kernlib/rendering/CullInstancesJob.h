#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/LodRecords.h"
#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// What the culling of a camera view counts, each counter incremented
// atomically.
struct CullingStatistics {
  int32_t culledInactive;      // 0
  int32_t culledByLayer;       // 4
  int32_t culledBySplits;      // 8: planes or receiver spheres
  int32_t culledByOcclusion;   // 12
  int32_t culledByLod;         // 16
  int32_t culledTooSmall;      // 20
  int32_t culledByShadowMode;  // 24: shadows only, or the exclusion flag
  int32_t visible;             // 28
  int32_t lodCounts[4];        // 32: kept in LOD 0, 1, 2, 3 and above
};
static_assert(sizeof(CullingStatistics) == 48, "engine layout");

// Results of the LOD selection besides 0..126 (fading in) and 128..254
// (fading out).
constexpr int32_t kLodCulled = 127;
constexpr int32_t kLodVisible = 255;
// Added to a position-based fade: its low byte is the fade byte, yet the
// instance does not count as fading.
constexpr int32_t kPositionFadeTag = 0x100;

// Renderer flags read by the culling.
constexpr uint16_t kRendererShadowModeShift = 2;
constexpr uint16_t kRendererSmallObjectCulling = 0x200;

enum ShadowMode : uint32_t {
  kShadowsOff = 0,
  kShadowsOnly = 3,
};

// The mesh descriptor values the culling reads (the map holds 112-byte
// descriptors).
struct MeshDescriptorLods {
  int32_t unread0;
  int32_t lodCount;  // 4
  float lodSlope;    // 8
  float lodBias;     // 12
};
constexpr int32_t kMeshDescriptorBytes = 112;

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// The engine's record of the culling of one view; the job runs over the
// store's slots and writes its outputs at each slot's instance index.
struct CullJobRecord {
  InstanceDataStore store;                           // 0
  const UnsafeConcurrentHashTable* meshDescriptors;  // 480: 64-bit mesh key -> descriptor
  uint8_t unread488[12];
  uint8_t crossFadeEnabled;  // 500
  uint8_t extraBitEnabled;   // 501
  uint8_t unread502[2];
  int32_t viewKind;                    // 504
  float cameraPosition[3];             // 508
  float meshLodDistanceScale;          // 520
  float lodDistanceScale;              // 524
  float minimumRelativeSize;           // 528: 0 = no small-object fade
  float splitMinimumRelativeSizes[4];  // 532
  uint8_t orthographic;                // 548
  uint8_t exclusionFlags;              // 549: bit 0
  uint8_t unread550[2];
  int32_t firstLod;    // 552
  uint32_t layerMask;  // 556
  uint8_t unread560[8];
  LightRotation lightRotation;      // 568
  uint8_t meshLodCrossFadeEnabled;  // 604
  uint8_t unread605[3];
  const PlanePacket* packets;  // 608: split after split
  uint64_t unread616;
  const int32_t* packetCounts;  // 624
  uint32_t splitCount;          // 632
  uint32_t unread636;
  const CullingPlane* casterPlanes;  // 640
  uint32_t casterPlaneCount;         // 648
  uint32_t unread652;
  const ReceiverSphere* spheres;  // 656
  uint32_t sphereCount;           // 664
  uint32_t unread668;
  const UnsafeArrayList* lodCameraRecords;  // 672: LodCameraRecord
  void* occlusionContext;                   // 680: null = no occlusion test
  uint8_t* visibility;                      // 688: by instance index
  uint64_t unread696;
  uint8_t* meshLods;  // 704: by instance index
  uint64_t unread712;
  uint8_t* fades;  // 720: by instance index
  uint64_t unread728;
  uint8_t* previousMeshLods;  // 736: by slot, 255 = none
  uint64_t unread744;
  uint8_t* meshLodFadeStates;  // 752: by slot
  uint64_t unread760;
  CullingStatistics* statistics;  // 768: or null
};
static_assert(sizeof(CullJobRecord) == 776, "engine layout");
static_assert(offsetof(CullJobRecord, meshDescriptors) == 480, "engine layout");
static_assert(offsetof(CullJobRecord, crossFadeEnabled) == 500, "engine layout");
static_assert(offsetof(CullJobRecord, viewKind) == 504, "engine layout");
static_assert(offsetof(CullJobRecord, cameraPosition) == 508, "engine layout");
static_assert(offsetof(CullJobRecord, meshLodDistanceScale) == 520, "engine layout");
static_assert(offsetof(CullJobRecord, splitMinimumRelativeSizes) == 532, "engine layout");
static_assert(offsetof(CullJobRecord, orthographic) == 548, "engine layout");
static_assert(offsetof(CullJobRecord, firstLod) == 552, "engine layout");
static_assert(offsetof(CullJobRecord, layerMask) == 556, "engine layout");
static_assert(offsetof(CullJobRecord, lightRotation) == 568, "engine layout");
static_assert(offsetof(CullJobRecord, meshLodCrossFadeEnabled) == 604, "engine layout");
static_assert(offsetof(CullJobRecord, packets) == 608, "engine layout");
static_assert(offsetof(CullJobRecord, packetCounts) == 624, "engine layout");
static_assert(offsetof(CullJobRecord, splitCount) == 632, "engine layout");
static_assert(offsetof(CullJobRecord, casterPlanes) == 640, "engine layout");
static_assert(offsetof(CullJobRecord, casterPlaneCount) == 648, "engine layout");
static_assert(offsetof(CullJobRecord, spheres) == 656, "engine layout");
static_assert(offsetof(CullJobRecord, sphereCount) == 664, "engine layout");
static_assert(offsetof(CullJobRecord, lodCameraRecords) == 672, "engine layout");
static_assert(offsetof(CullJobRecord, occlusionContext) == 680, "engine layout");
static_assert(offsetof(CullJobRecord, visibility) == 688, "engine layout");
static_assert(offsetof(CullJobRecord, meshLods) == 704, "engine layout");
static_assert(offsetof(CullJobRecord, fades) == 720, "engine layout");
static_assert(offsetof(CullJobRecord, previousMeshLods) == 736, "engine layout");
static_assert(offsetof(CullJobRecord, meshLodFadeStates) == 752, "engine layout");
static_assert(offsetof(CullJobRecord, statistics) == 768, "engine layout");

// For every slot of the range: the splits the instance is visible in (with
// the extra and fading bits), its mesh LOD and its fade byte, or visibility
// 0 (parallel job over slots).
void CullInstancesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                      int32_t jobIndex);

KERNLIB_ISA_END
