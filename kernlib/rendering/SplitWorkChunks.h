#pragma once

#include <cstdint>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// One piece of an item's work.
struct SplitChunk {
  int32_t item;
  int32_t offset;        // within the item
  int32_t globalOffset;  // across all items
  int32_t count;
};
static_assert(sizeof(SplitChunk) == 16, "engine layout");

// Cuts the counts of `items` (24-byte records, count at byte 8) into pieces
// near a target size for `workers` workers, appended to `chunks`. A maximum
// of 0 or less sets no maximum; a total of 0 or less gives no pieces.
// Returns the item count.
int32_t SplitWorkChunks(uint32_t workers, int32_t maximum, int32_t total, bool oversize, const UnsafeArrayList* items,
                        UnsafeArrayList* chunks);

KERNLIB_ISA_END
