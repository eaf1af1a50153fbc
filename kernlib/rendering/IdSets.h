#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/ListRange.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// A new list (header and buffer through `allocator`) in *filtered of the ids
// of `ids` that `map` holds, in input order.
void FilterMappedIds(const UnsafeConcurrentHashTable* map, const UnsafeArrayList* ids, AllocatorRef allocator,
                     UnsafeArrayList** filtered);

struct AddMissingKeysData {
  const ListRange* ranges;              // 0: firstEntry is not read
  uint64_t unread8;
  const UnsafeArrayList* idLists;       // 16: lists of 64-bit ids
  uint64_t unread24[3];
  const UnsafeConcurrentHashTable* map; // 48
  uint64_t unread56;
  UnsafeConcurrentHashTable* missing;   // 64: a set, sized beforehand by the engine
  int32_t threadIndex;                  // 72: each job thread's copy holds its own
};
static_assert(offsetof(AddMissingKeysData, idLists) == 16, "engine layout");
static_assert(offsetof(AddMissingKeysData, map) == 48, "engine layout");
static_assert(offsetof(AddMissingKeysData, missing) == 64, "engine layout");
static_assert(offsetof(AddMissingKeysData, threadIndex) == 72, "engine layout");

// Adds every id of the range records that `map` lacks to the set (parallel
// job over range records; A and B are one kernel under two names).
void AddMissingKeysJobA(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);
void AddMissingKeysJobB(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

struct ParallelMapAddData {
  const uint64_t* keys;             // 0
  uint64_t unread8;
  const uint64_t* values;           // 16: two int32 each
  uint64_t unread24;
  UnsafeConcurrentHashTable* map;   // 32: sized beforehand by the engine
  int32_t threadIndex;              // 40: each job thread's copy holds its own
};
static_assert(offsetof(ParallelMapAddData, values) == 16, "engine layout");
static_assert(offsetof(ParallelMapAddData, map) == 32, "engine layout");
static_assert(offsetof(ParallelMapAddData, threadIndex) == 40, "engine layout");

// Adds key i -> value i for every item of the range (parallel job).
void ParallelMapAddJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

struct SelectSortedIds64Data {
  InstanceDataStore store;          // 0
  const uint64_t* sortedKeys;       // 480
  int32_t keyCount;                 // 488
  uint32_t unread492;
  UnsafeArrayList* output;          // 496: int32; its length reserves room
};
static_assert(offsetof(SelectSortedIds64Data, sortedKeys) == 480, "engine layout");
static_assert(offsetof(SelectSortedIds64Data, keyCount) == 488, "engine layout");
static_assert(offsetof(SelectSortedIds64Data, output) == 496, "engine layout");

// Appends the instance index of every slot whose mesh key is in the sorted
// keys, ascending within each 64-slot block (parallel job over slots).
void SelectSortedIds64Job(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

// For every id the map holds whose stored state differs from its new state in
// the low 3 bits: stores the new state and adds the id to `changed`. Returns
// the id count.
int32_t UpdateChangedStates(const UnsafeArrayList* ids, const uint32_t* newStates,
                            const UnsafeConcurrentHashTableRef* map, UnsafeHashTable* changed);

KERNLIB_ISA_END
