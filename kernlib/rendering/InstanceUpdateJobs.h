#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/ListRange.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// Which fields of a RendererDescriptionBatch an update carries.
enum RendererUpdateFlag : int32_t {
  kUpdateMeshKey = 0x4,
  kUpdateMaterials = 0x8,
  kUpdateFirstSubMesh = 0x10,
  kUpdateBounds = 0x20,
  kUpdateRenderer = 0x40,
  kUpdateLodGroup = 0x80,
  kUpdateLodMask = 0x100,
  kUpdateMeshLod = 0x200,
  kUpdateLightingIndex = 0x400,
  kUpdateRenderState = 0x800,
  kUpdateActive = 0x2000,
  kUpdateSubMeshLimit = 0x8000,
};

// UpdateMode 2 changes only the named fields; 3 resets the slot but keeps
// its renderer id; anything else resets and stores the id.
constexpr int32_t kUpdateModeNamedFieldsOnly = 2;
constexpr int32_t kUpdateModeKeepRendererId = 3;

// The engine's description of renderers, list by list: every field is an
// array of 24-byte list headers, one per list.
struct RendererDescriptionBatch {
  const UnsafeArrayList* rendererIds;       // 0: uint64
  uint64_t unread8[3];
  const UnsafeArrayList* matrices;          // 32: 4x4 column-major
  uint64_t unread40[7];
  const UnsafeArrayList* meshKeys;          // 96: uint64
  uint64_t unread104[3];
  const UnsafeArrayList* materialIds;       // 128: uint64
  uint64_t unread136[3];
  const UnsafeArrayList* materialRanges;    // 160: {int32 first, int32 count}
  uint64_t unread168[3];
  const UnsafeArrayList* firstSubMeshes;    // 192: uint16
  uint64_t unread200[3];
  const UnsafeArrayList* subMeshLimits;     // 224: uint16
  uint64_t unread232[3];
  const UnsafeArrayList* localBounds;       // 256: InstanceBounds
  uint64_t unread264[3];
  const UnsafeArrayList* renderers;         // 288: RendererRecord
  uint64_t unread296[3];
  const UnsafeArrayList* lodGroupIds;       // 320: uint64
  uint64_t unread328[3];
  const UnsafeArrayList* lodMasks;          // 352: uint8
  uint64_t unread360[3];
  const UnsafeArrayList* meshLods;          // 384: MeshLodSetting
  uint64_t unread392[3];
  const UnsafeArrayList* lightingIndexes;   // 416: int16
  uint64_t unread424[3];
  const UnsafeArrayList* renderStates;      // 448: int32
  uint64_t unread456[10];
  const UnsafeArrayList* activeWords;       // 536: uint64 bit words
  uint64_t unread544[3];
  int32_t flags;                            // 568
  int32_t updateMode;                       // 572
};
static_assert(sizeof(RendererDescriptionBatch) == 576, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, matrices) == 32, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, meshKeys) == 96, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, renderStates) == 448, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, activeWords) == 536, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, flags) == 568, "engine layout");

struct MaterialRange {
  int32_t first;
  int32_t count;
};

struct InstanceUpdateJobRecord {
  const ListRange* ranges;                      // 0
  uint64_t unread8;
  RendererDescriptionBatch batch;               // 16
  uint64_t unread592[2];
  const int32_t* instanceIndexes;               // 608: per entry, negative = skip
  uint64_t unread616;
  const UnsafeConcurrentHashTable* lodGroupMap; // 624: uint64 id -> int32 LOD group index
  uint64_t unread632;
  InstanceDataStore store;                      // 640
};
static_assert(offsetof(InstanceUpdateJobRecord, batch) == 16, "engine layout");
static_assert(offsetof(InstanceUpdateJobRecord, instanceIndexes) == 608, "engine layout");
static_assert(offsetof(InstanceUpdateJobRecord, lodGroupMap) == 624, "engine layout");
static_assert(offsetof(InstanceUpdateJobRecord, store) == 640, "engine layout");

// Writes the described fields of every entry of its range records into the
// instance's slot; the 0x800 counter follows each slot's flags (parallel job
// over range records).
void UpdateInstanceDataJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                           int32_t jobIndex);

struct TransformJobRecord {
  const ListRange* ranges;                  // 0: firstElement is the first matrix
  uint64_t unread8;
  const int32_t* instanceIndexes;           // 16: per entry, negative = skip
  uint64_t unread24;
  const UnsafeArrayList* currentMatrices;   // 32
  uint64_t unread40[3];
  const UnsafeArrayList* previousMatrices;  // 64
  uint64_t unread72[3];
  uint8_t fullUpdate;                       // 96
  uint8_t writeSpheres;                     // 97
  uint8_t unread98[6];
  int32_t* outputCounter;                   // 104
  InstanceDataStore store;                  // 112
  int32_t* outInstanceIndexes;              // 592
  uint64_t unread600;
  float* outMatrices;                       // 608: three float4 rows, six with full update
  uint64_t unread616;
  float* outSpheres;                        // 624: float4 per output
};
static_assert(offsetof(TransformJobRecord, fullUpdate) == 96, "engine layout");
static_assert(offsetof(TransformJobRecord, outputCounter) == 104, "engine layout");
static_assert(offsetof(TransformJobRecord, store) == 112, "engine layout");
static_assert(offsetof(TransformJobRecord, outInstanceIndexes) == 592, "engine layout");
static_assert(offsetof(TransformJobRecord, outMatrices) == 608, "engine layout");
static_assert(offsetof(TransformJobRecord, outSpheres) == 624, "engine layout");

// Moves the world bounds of changed instances with their new matrices and
// writes their packed matrices (and bounding spheres) to consecutive outputs
// reserved per 64 entries (parallel job over range records).
void UpdateInstanceTransformsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                                 int32_t jobIndex);

struct UploadCopy {
  int32_t source;
  int32_t sourceOffset;
  int32_t destinationOffset;
  int32_t bytes;
};

struct GatherUploadData {
  const UploadCopy* copies;        // 0
  uint64_t unread8;
  int32_t destinationBase;         // 16
  int32_t unread20;
  const uint8_t* const* sources;   // 24
  uint64_t unread32[3];
  uint8_t* destination;            // 56
};
static_assert(offsetof(GatherUploadData, destinationBase) == 16, "engine layout");
static_assert(offsetof(GatherUploadData, sources) == 24, "engine layout");
static_assert(offsetof(GatherUploadData, destination) == 56, "engine layout");

// Copies each record's bytes into the upload buffer (parallel job over copy
// records).
void GatherUploadJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                     int32_t jobIndex);

KERNLIB_ISA_END
