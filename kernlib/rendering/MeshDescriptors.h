#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// One sub-mesh at one mesh LOD.
struct SubMeshRecord {
  int32_t topology;   // 0 triangles, 2 quads, 3 lines, 4 line strip, 5 points
  int32_t argument4;  // 4 and 8: copied into indirect draw arguments
  int32_t argument8;
  int32_t indexCount;
};
static_assert(sizeof(SubMeshRecord) == 16, "engine layout");

// What the engine says about one mesh.
struct MeshRecord {
  int32_t subMeshCount;
  int32_t lodCount;
  float lodSlope;
  float lodBias;
};

// The value of the mesh descriptor map (keyed by 64-bit mesh key): the
// mesh's LOD settings and its sub-mesh records, up to 3 inline, more in an
// allocated list.
struct MeshDescriptor {
  int32_t engineValue;      // kept when the descriptor is rebuilt
  int32_t lodCount;
  float lodSlope;
  float lodBias;
  uint16_t inlineCount;     // 0 when the records are in the list
  uint8_t zero18[6];
  SubMeshRecord inlineRecords[3];
  uint8_t zero72[8];
  UnsafeArrayList list;     // 80
  int32_t recordCount;      // sub-mesh count x max(1, LOD count)
  uint8_t written;
  uint8_t isInline;
  uint8_t unread110[2];

  const SubMeshRecord* Records() const {
    return isInline != 0 ? inlineRecords : static_cast<const SubMeshRecord*>(list.pointer);
  }
};
static_assert(sizeof(MeshDescriptor) == 112, "engine layout");
static_assert(offsetof(MeshDescriptor, inlineRecords) == 24, "engine layout");
static_assert(offsetof(MeshDescriptor, list) == 80, "engine layout");
static_assert(offsetof(MeshDescriptor, recordCount) == 104, "engine layout");
static_assert(offsetof(MeshDescriptor, written) == 108, "engine layout");

struct RegisterMeshDescriptorsData {
  const uint64_t* keys;                       // 0
  uint64_t unread8;
  const int32_t* engineValues;                // 16
  uint64_t unread24;
  const MeshRecord* meshes;                   // 32
  uint64_t unread40;
  const int32_t* firstSubMeshRecord;          // 48
  uint64_t unread56;
  const SubMeshRecord* subMeshRecords;        // 64
  uint64_t unread72;
  UnsafeConcurrentHashTable* descriptorMap;   // 80: sized beforehand by the engine
  int32_t threadIndex;                        // 88: each job thread's copy holds its own
};
static_assert(offsetof(RegisterMeshDescriptorsData, descriptorMap) == 80, "engine layout");
static_assert(offsetof(RegisterMeshDescriptorsData, threadIndex) == 88, "engine layout");

// Builds each mesh's descriptor and adds it to the map (parallel job over
// meshes; a mesh already present keeps its descriptor).
void RegisterMeshDescriptorsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                                int32_t jobIndex);

// Rebuilds the descriptor of every listed key whose mesh data changed, keeping
// its engine value, and records the key in `changedKeys`.
void RefreshMeshDescriptors(const UnsafeArrayList* keys, const MeshRecord* meshes,
                            const int32_t* firstSubMeshRecord, const SubMeshRecord* subMeshRecords,
                            const UnsafeConcurrentHashTableRef* descriptorMap, UnsafeHashTable* changedKeys);

KERNLIB_ISA_END
