#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

struct GatherVisibilityBitsData {
  uint64_t unread0;
  const uint64_t* sourceBits;  // 8
  uint64_t unread16[7];
  const int32_t* sourceIndex;  // 72: which source bit each slot takes
  uint64_t unread80[44];
  uint64_t* destination;  // 432
};
static_assert(offsetof(GatherVisibilityBitsData, sourceBits) == 8, "engine layout");
static_assert(offsetof(GatherVisibilityBitsData, sourceIndex) == 72, "engine layout");
static_assert(offsetof(GatherVisibilityBitsData, destination) == 432, "engine layout");

// Bit s of the destination = bit sourceIndex[s] of the source, for every
// slot s of the range. A range that fills its 64-slot word stores it whole;
// any other range changes only its own bits of a word (parallel job over
// slots).
void GatherVisibilityBitsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                             int32_t jobIndex);

struct CollectClearedBitsData {
  int32_t outputBase;  // 0
  int32_t unread4;
  const int32_t* bitCount;  // 8
  uint64_t unread16[4];
  const int32_t* valueOfBit;  // 48
  uint64_t unread56[36];
  uint64_t* currentWords;  // 344
  uint64_t unread352[3];
  uint64_t* storedWords;  // 376
  uint64_t unread384[13];
  int32_t* outputCounter;  // 488: shared
  int32_t* output;         // 496
};
static_assert(offsetof(CollectClearedBitsData, bitCount) == 8, "engine layout");
static_assert(offsetof(CollectClearedBitsData, valueOfBit) == 48, "engine layout");
static_assert(offsetof(CollectClearedBitsData, currentWords) == 344, "engine layout");
static_assert(offsetof(CollectClearedBitsData, storedWords) == 376, "engine layout");
static_assert(offsetof(CollectClearedBitsData, outputCounter) == 488, "engine layout");
static_assert(offsetof(CollectClearedBitsData, output) == 496, "engine layout");

// For each word of the range: the bits (below the bit count) set in the
// stored word but no longer in the current one are collected, their values
// appended in ascending bit order at the shared counter; the stored word
// takes the current bits and the current word is cleared (parallel job over
// words).
void CollectClearedBitsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

struct SelectNewFlaggedData {
  InstanceDataStore store;  // 0: instance indexes, renderer ids, renderers, engine flag bits
  uint64_t unread480;
  const uint64_t* bitsByIndex;  // 488
  uint64_t unread496[2];
  uint8_t invert;  // 512: select slots whose engine flag bit is clear
  uint8_t unread513[15];
  uint64_t* markedWords;  // 528
  uint64_t unread536[2];
  uint64_t* outValues;  // 552: renderer ids
  uint64_t unread560;
  int32_t* outIndexes;  // 568: instance indexes
  uint64_t unread576;
  int32_t* outputCounter;  // 584: shared
};
static_assert(offsetof(SelectNewFlaggedData, bitsByIndex) == 488, "engine layout");
static_assert(offsetof(SelectNewFlaggedData, invert) == 512, "engine layout");
static_assert(offsetof(SelectNewFlaggedData, markedWords) == 528, "engine layout");
static_assert(offsetof(SelectNewFlaggedData, outValues) == 552, "engine layout");
static_assert(offsetof(SelectNewFlaggedData, outIndexes) == 568, "engine layout");
static_assert(offsetof(SelectNewFlaggedData, outputCounter) == 584, "engine layout");

// Selects the slots of the range whose renderer flags have 0x800, whose
// instance index is set in the bit set by index, which are not marked yet,
// and whose engine flag bit is set (clear with invert); marks them and
// appends their renderer ids and instance indexes in ascending order at the
// shared counter (parallel job over slots).
void SelectNewFlaggedJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

KERNLIB_ISA_END
