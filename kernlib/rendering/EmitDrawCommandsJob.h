#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/DrawOutput.h"
#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

struct EmitDrawJobRecord {
  VisibilityLayout layout;                  // 0
  const UnsafeConcurrentHashTable* keyMap;  // 8: int16 key -> int32 value
  uint64_t unread16[5];
  UnsafeArrayList typeSlots;  // 56: int32 type slot per handle type
  uint64_t unread80;
  const int32_t* baseOfTypeSlot;  // 88
  uint64_t unread96[3];
  const UnsafeArrayList* batches;  // 120: DrawBatchRecord items
  const int32_t* batchInstances;   // 128
  uint64_t unread136;
  InstanceDataStore store;    // 144
  const uint8_t* visibility;  // 624
  uint64_t unread632;
  const uint8_t* meshLods;  // 640
  uint64_t unread648;
  const uint8_t* fades;  // 656
  uint64_t unread664;
  const int32_t* batchFirstEntry;  // 672
  uint64_t unread680;
  const int32_t* batchEntryCount;  // 688
  uint64_t unread696;
  const int32_t* batchFirstCommand;  // 704
  uint64_t unread712;
  const uint16_t* entryCodes;  // 720
  uint64_t unread728;
  const int32_t* entryFirstVisible;  // 736
  uint64_t unread744;
  const int32_t* entryInstanceCounts;  // 752
  uint64_t unread760;
  DrawOutputRecord* output;  // 768
  uint64_t unread776;
  int32_t unread784;
  int32_t indirectCapacity;            // 788: 0 or less = direct only
  uint32_t viewWords[2];               // 792: copied into every indirect command
  const IndirectAllocation* indirect;  // 800
  uint64_t unread808;
  IndirectDrawArgs* sharedArguments;  // 816
  uint64_t unread824;
  IndirectVisibleEntry* sharedVisible;  // 832
};
static_assert(offsetof(EmitDrawJobRecord, typeSlots) == 56, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, baseOfTypeSlot) == 88, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, batches) == 120, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, store) == 144, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, visibility) == 624, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, fades) == 656, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, batchFirstEntry) == 672, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, entryCodes) == 720, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, entryInstanceCounts) == 752, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, output) == 768, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, indirectCapacity) == 788, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, viewWords) == 792, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, indirect) == 800, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, sharedArguments) == 816, "engine layout");
static_assert(offsetof(EmitDrawJobRecord, sharedVisible) == 832, "engine layout");

// An instance's 32-bit draw value: its PackedIndex in the low 24 bits and,
// while it fades (fade byte f not 255), f - 127 in the top byte, 127 - f for
// the partner LOD of a mesh-LOD fade.
uint32_t InstanceValueOf(int32_t packedIndex, uint8_t fade, bool partner);

// Per draw batch: one command per entry (direct, or indirect with its
// arguments in the shared buffer), one value per drawn instance at its
// entry's next visible slot, and the sort position of a depth-sorted batch
// (parallel job over batches).
void EmitDrawCommandsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

KERNLIB_ISA_END
