#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// What one view drew in one of its splits.
struct SplitDrawStats {
  int32_t visibleInstances;
  int32_t primitives;
  int32_t drawCommands;
};
static_assert(sizeof(SplitDrawStats) == 12, "engine layout");

// The split count and which optional bits a view's visibility bytes carry:
// a VisibilityCode is, from bit 0, the flip bit, the fading bit (when on),
// the extra bit (when on), then the split mask.
struct VisibilityLayout {
  int32_t splitCount;   // 0
  uint8_t fadingBitOn;  // 4
  uint8_t extraBitOn;   // 5
  uint8_t unread6[2];
  // Bits below a code's split mask.
  int32_t SplitShift() const { return 1 + (fadingBitOn != 0) + (extraBitOn != 0); }
};
static_assert(sizeof(VisibilityLayout) == 8, "engine layout");

struct VisibleListJobRecord {
  VisibilityLayout layout;         // 0
  const UnsafeArrayList* batches;  // 8: DrawBatchRecord items
  const int32_t* batchInstances;   // 16: instance indexes by batch
  uint64_t unread24;
  InstanceDataStore store;    // 32: its instance map and flip bits are read
  const uint8_t* visibility;  // 512: by instance index
  uint64_t unread520;
  const uint8_t* meshLods;  // 528
  uint64_t unread536;
  int32_t* batchFirstEntry;  // 544
  uint64_t unread552;
  int32_t* batchEntryCount;  // 560
  uint64_t unread568;
  int32_t* entryCounter;  // 576: shared by the batches
  uint64_t unread584;
  uint16_t* entryCodes;  // 592
  uint64_t unread600;
  int32_t* entryInstanceCounts;  // 608
  uint64_t unread616;
  int32_t firstSplitStats;  // 624: negative = no statistics
  int32_t unread628;
  SplitDrawStats* splitStats;  // 632
};
static_assert(offsetof(VisibleListJobRecord, batches) == 8, "engine layout");
static_assert(offsetof(VisibleListJobRecord, store) == 32, "engine layout");
static_assert(offsetof(VisibleListJobRecord, visibility) == 512, "engine layout");
static_assert(offsetof(VisibleListJobRecord, batchFirstEntry) == 544, "engine layout");
static_assert(offsetof(VisibleListJobRecord, entryCounter) == 576, "engine layout");
static_assert(offsetof(VisibleListJobRecord, entryCodes) == 592, "engine layout");
static_assert(offsetof(VisibleListJobRecord, firstSplitStats) == 624, "engine layout");
static_assert(offsetof(VisibleListJobRecord, splitStats) == 632, "engine layout");

// Primitives one instance of a sub-mesh draws, by its topology.
int32_t PrimitivesPerInstance(const SubMeshRecord& subMesh);

// Per draw batch: counts its drawn instances by VisibilityCode and reserves
// one entry per code present (ascending) at the shared entry counter; adds
// the batch's draws to the view's split statistics (parallel job over
// batches). A job thread reserves for many of its batches at once and adds
// its statistics at its end.
void BuildVisibleListsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

KERNLIB_ISA_END
