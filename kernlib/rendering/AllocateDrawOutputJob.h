#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/DrawOutput.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The two counters of the indirect buffers that every view reserves from.
struct SharedIndirectCounters {
  int32_t visibleUsed;
  int32_t commandsUsed;
};

struct DrawOutputJobRecord {
  const UnsafeArrayList* descriptors;  // 0: DrawRangeDescriptor items
  const int32_t* groupedBatches;       // 8
  uint64_t unread16;
  const int32_t* batchFirstEntry;  // 24
  uint64_t unread32;
  const int32_t* batchEntryCount;  // 40
  uint64_t unread48;
  const int32_t* entryInstanceCounts;  // 56
  uint64_t unread64;
  int32_t* batchFirstCommand;  // 72
  uint64_t unread80;
  int32_t* entryFirstVisible;  // 88
  uint64_t unread96;
  DrawOutputRecord* output;  // 104
  uint64_t unread112;
  int32_t indirectVisibleCapacity;  // 120: 0 or less = direct only
  int32_t indirectCommandCapacity;  // 124
  IndirectAllocation* indirect;     // 128
  uint64_t unread136;
  SharedIndirectCounters* sharedCounters;  // 144
};
static_assert(offsetof(DrawOutputJobRecord, batchFirstCommand) == 72, "engine layout");
static_assert(offsetof(DrawOutputJobRecord, output) == 104, "engine layout");
static_assert(offsetof(DrawOutputJobRecord, indirectVisibleCapacity) == 120, "engine layout");
static_assert(offsetof(DrawOutputJobRecord, indirect) == 128, "engine layout");
static_assert(offsetof(DrawOutputJobRecord, sharedCounters) == 144, "engine layout");

// Gives every batch its first command and every entry its first visible
// slot, one draw range per render state group with commands; reserves the
// view's indirect commands in the shared buffers, or makes the whole view
// direct when they do not fit; allocates the output arrays (single job).
void AllocateDrawOutputJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

KERNLIB_ISA_END
