#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/MeshDescriptors.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The value of the material map (keyed by 64-bit material id).
struct MaterialEntry {
  int32_t value;
  int32_t flags;
};
static_assert(sizeof(MaterialEntry) == 8, "engine layout");

// One draw: an instance's sub-mesh, material and mesh LOD.
struct BatchedDrawRecord {
  DrawBatchKey key;
  int32_t instanceIndex;  // 64
  int32_t zero;           // 68
};
static_assert(sizeof(BatchedDrawRecord) == 72, "engine layout");

// Adds the draws of every listed instance (one per material with a value and
// mesh LOD), creating their batches and groups as needed. Instances without
// a slot or a mesh descriptor, and materials the map lacks, add nothing.
void AddBatchedDraws(const Int32List* instanceIndexes, const InstanceDataStore* store,
                     const UnsafeConcurrentHashTable* meshDescriptors, const UnsafeConcurrentHashTable* materials,
                     const UnsafeConcurrentHashTableRef* groupMap, UnsafeArrayList* groups,
                     const UnsafeConcurrentHashTableRef* batchMap, UnsafeArrayList* batches, UnsafeArrayList* draws);

// Removes the draw records at the listed positions (strictly ascending, below
// the length; any other list changes nothing), releasing batches and groups
// no draw refers to any more. Removal moves the last record, batch or group
// into the freed position.
void RemoveBatchedDraws(const Int32List* positions, UnsafeArrayList* draws, const UnsafeConcurrentHashTableRef* groupMap,
                        const UnsafeConcurrentHashTableRef* batchMap, UnsafeArrayList* groups, UnsafeArrayList* batches);

struct CountBatchDrawsData {
  const UnsafeConcurrentHashTable* groupMap;  // 0
  uint64_t unread8;
  UnsafeArrayList* groups;                    // 16
  UnsafeArrayList* batches;                   // 24
  int32_t* groupedBatches;                    // 32: out
  int32_t entriesToLayOut;                    // 40
};
static_assert(offsetof(CountBatchDrawsData, groups) == 16, "engine layout");
static_assert(offsetof(CountBatchDrawsData, groupedBatches) == 32, "engine layout");
static_assert(offsetof(CountBatchDrawsData, entriesToLayOut) == 40, "engine layout");

// Lays the batches out group by group and gives every group and batch its
// first entry (single job).
void CountBatchDrawsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

struct AssignBatchInstancesData {
  const UnsafeConcurrentHashTable* batchMap;  // 0
  uint64_t unread8;
  const UnsafeArrayList* draws;               // 16
  const UnsafeArrayList* batches;             // 24
  int32_t* counters;                          // 32: one per batch, 64 bytes apart
  uint64_t unread40;
  int32_t* batchInstances;                    // 48: out
};
static_assert(offsetof(AssignBatchInstancesData, counters) == 32, "engine layout");
static_assert(offsetof(AssignBatchInstancesData, batchInstances) == 48, "engine layout");

// Writes every draw's instance into its batch's part of the batch instance
// list (parallel job over draw records).
void AssignBatchInstancesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

struct SelectDrawsData {
  const void* sortedItems;       // 0: uint32 material values or int32 instance indexes
  int32_t sortedCount;           // 8
  uint32_t unread12;
  const UnsafeArrayList* draws;  // 16
  UnsafeArrayList* output;       // 24: int32; its length reserves room
};
static_assert(offsetof(SelectDrawsData, sortedCount) == 8, "engine layout");
static_assert(offsetof(SelectDrawsData, draws) == 16, "engine layout");
static_assert(offsetof(SelectDrawsData, output) == 24, "engine layout");

// Appends the positions of the draw records whose material value (compared
// unsigned) or instance index is in the sorted list, ascending within each
// piece of 128 (parallel jobs over draw records).
void SelectDrawsByKeyWordJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);
void SelectDrawsOfInstancesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                               int32_t jobIndex);

KERNLIB_ISA_END
