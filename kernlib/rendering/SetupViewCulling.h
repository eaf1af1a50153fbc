#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"

namespace kernlib {

// A plane keeps a point p when normal . p + distance >= 0.
struct CullingPlane {
  float normal[3];
  float distance;
};
static_assert(sizeof(CullingPlane) == 16, "engine layout");

struct CullingSplitRecord {
  float sphereCentre[3];  // 0: world space
  float sphereRadius;     // 12
  int32_t firstPlane;     // 16: in the view's plane array
  int32_t planeCount;     // 20
  float sphereFactor;     // 24
  uint32_t unread28;
  float cullingMatrix[16];  // 32: column-major; last row (0, 0, 0, 1) for an orthographic split
};
static_assert(sizeof(CullingSplitRecord) == 96, "engine layout");
static_assert(offsetof(CullingSplitRecord, cullingMatrix) == 32, "engine layout");

// The engine's description of one view: a camera, or a light with its
// shadow splits.
struct CullingViewRecord {
  const CullingPlane* planes;  // 0
  uint64_t unread8;
  const CullingSplitRecord* splits;  // 16
  uint32_t splitCount;               // 24
  uint32_t unread28;
  uint32_t orthographic;  // 32: non-zero = orthographic
  uint32_t unread36[3];
  float verticalFieldOfViewDegrees;  // 48
  float orthographicSize;            // 52
  int32_t pixelHeight;               // 56
  float lightMatrix[16];  // 60: local-to-world, column-major (X, Y, forward F, position P)
  int32_t viewKind;       // 124
  uint32_t unread128[9];
  int32_t firstReceiverPlane;  // 164
  int32_t receiverPlaneCount;  // 168: opposite pairs 0/1, 2/3, 4/5
};
static_assert(offsetof(CullingViewRecord, splits) == 16, "engine layout");
static_assert(offsetof(CullingViewRecord, splitCount) == 24, "engine layout");
static_assert(offsetof(CullingViewRecord, orthographic) == 32, "engine layout");
static_assert(offsetof(CullingViewRecord, verticalFieldOfViewDegrees) == 48, "engine layout");
static_assert(offsetof(CullingViewRecord, pixelHeight) == 56, "engine layout");
static_assert(offsetof(CullingViewRecord, lightMatrix) == 60, "engine layout");
static_assert(offsetof(CullingViewRecord, viewKind) == 124, "engine layout");
static_assert(offsetof(CullingViewRecord, firstReceiverPlane) == 164, "engine layout");
static_assert(offsetof(CullingViewRecord, receiverPlaneCount) == 168, "engine layout");

// The visibility byte holds one bit per split (splits past the eighth are
// neither set up nor tested), then the extra bit and the fading bit when
// enabled.
constexpr uint32_t kMaxTestedSplits = 8;

enum ViewKind : int32_t {
  kCameraView = 1,
  kLightView = 2,
};

// A split's sphere in the light's axes.
struct ReceiverSphere {
  float centre[3];  // (c . X, c . Y, c . F)
  float radius;
  float factor;
};
static_assert(sizeof(ReceiverSphere) == 20, "engine layout");

// Four planes side by side, with the absolute values of their normals, so
// that one box is tested against all four at once.
struct PlanePacket {
  float x[4];
  float y[4];
  float z[4];
  float d[4];
  float absX[4];
  float absY[4];
  float absZ[4];
};
static_assert(sizeof(PlanePacket) == 112, "engine layout");

// The light's rotation m_rc (row r, column c of the matrix's upper 3x3), row
// by row.
struct LightRotation {
  float rows[3][3];
};
static_assert(sizeof(LightRotation) == 36, "engine layout");

}  // namespace kernlib

KERNLIB_ISA_BEGIN

struct CasterPlaneList {
  UnsafeArrayList* planes;  // CullingPlane
  int32_t count;
  int32_t zero;
};
static_assert(sizeof(CasterPlaneList) == 16, "engine layout");

struct ReceiverSphereSet {
  UnsafeArrayList* spheres;  // ReceiverSphere
  LightRotation rotation;
  uint32_t zero;
};
static_assert(sizeof(ReceiverSphereSet) == 48, "engine layout");

struct SplitPacketLists {
  UnsafeArrayList* packets;       // PlanePacket, split after split
  UnsafeArrayList* packetCounts;  // uint32 per split
};
static_assert(sizeof(SplitPacketLists) == 16, "engine layout");

// Prepares one view for CullInstancesJob: the caster planes of a light, the
// split spheres in the light's axes, every split's planes in packets, and the
// LOD and pixel scales. The lists (allocator 3) belong to the caller.
// Returns the LOD scale.
float SetupViewCulling(float lodBias, float pixelCount, const CullingViewRecord* view,
                       CasterPlaneList* casters, ReceiverSphereSet* spheres,
                       SplitPacketLists* packets, float* lodScale, float* pixelSizeFactor);

KERNLIB_ISA_END
