#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// The engine's record of the group-offset addition: a table of `rowCount`
// rows of 256 ints, split into 16 column groups of 16.
struct AddChunkOffsetsData {
  int32_t rowCount;                 // 0
  int32_t reserved4;
  const uint32_t* groupOffsets;     // 8
  uint64_t reserved16;
  int32_t* table;                   // 24
};
static_assert(__builtin_offsetof(AddChunkOffsetsData, groupOffsets) == 8, "engine layout");
static_assert(__builtin_offsetof(AddChunkOffsetsData, table) == 24, "engine layout");

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// For each group i of the range: adds groupOffsets[i] to the 16 ints of group
// i in every row (parallel job over groups).
void AddChunkOffsetsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);

KERNLIB_ISA_END
