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

struct HandlesToGlobalIndicesData {
  InstanceDataStore store;              // 0
  const int32_t* baseOfTypeSlot;        // 480
  uint64_t unread488[3];
  const UnsafeArrayList* typeSlots;     // 512: int32 type slot per handle type
  const int32_t* instanceIndexes;       // 520
  uint64_t unread528;
  int32_t* packedIndexes;               // 536
};
static_assert(offsetof(HandlesToGlobalIndicesData, baseOfTypeSlot) == 480, "engine layout");
static_assert(offsetof(HandlesToGlobalIndicesData, typeSlots) == 512, "engine layout");
static_assert(offsetof(HandlesToGlobalIndicesData, instanceIndexes) == 520, "engine layout");
static_assert(offsetof(HandlesToGlobalIndicesData, packedIndexes) == 536, "engine layout");

// Output k = the PackedIndex of the handle of instance k of the input,
// (handle >> 6) + base[type slot of (handle & 63)]; -1 for a negative or
// unmapped instance and for a type the type-slot table does not hold
// (parallel job over the inputs).
void HandlesToGlobalIndicesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                               int32_t jobIndex);

struct LookupInstanceIndicesData {
  const ListRange* ranges;                  // 0: firstEntry is the first output
  uint64_t unread8;
  const UnsafeConcurrentHashTable* idMap;   // 16: 64-bit id -> int32 instance index
  uint64_t unread24;
  const UnsafeArrayList* idLists;           // 32: lists of 64-bit ids
  uint64_t unread40[3];
  int32_t* instanceIndexes;                 // 64
  uint64_t unread72;
  int32_t* missCount;                       // 80: may be null
};
static_assert(offsetof(LookupInstanceIndicesData, idMap) == 16, "engine layout");
static_assert(offsetof(LookupInstanceIndicesData, idLists) == 32, "engine layout");
static_assert(offsetof(LookupInstanceIndicesData, instanceIndexes) == 64, "engine layout");
static_assert(offsetof(LookupInstanceIndicesData, missCount) == 80, "engine layout");

// The instance index of every id of a range record, -1 for an id the map
// lacks; each range's misses are added to the miss counter at once
// (parallel job over the range records).
void LookupInstanceIndicesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                              int32_t jobIndex);

KERNLIB_ISA_END
