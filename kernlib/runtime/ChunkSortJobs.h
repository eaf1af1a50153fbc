#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// The engine's job record of the chunk sorts and merges: keys [0, total) in
// chunks of `chunkLength` (the last one possibly shorter).
struct ChunkSortData {
  void* keys;               // 0
  uint8_t unused;           // 8
  int32_t total;            // 12
  int32_t chunkLength;      // 16
};
static_assert(__builtin_offsetof(ChunkSortData, total) == 12, "engine layout");
static_assert(__builtin_offsetof(ChunkSortData, chunkLength) == 16, "engine layout");

using ChunkMergeData = ChunkSortData;

// Above this many chunks the merge keeps its per-chunk state in a tracked
// scratch block instead of on the stack.
constexpr int64_t kMergeStackChunks = 256;

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// Job index j sorts chunk j in place (parallel job, one index per chunk).
void ChunkSortInt32Job(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                       int32_t jobIndex);
void ChunkSortUInt64Job(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);

// Merges the sorted chunks into one sorted run in place (single job).
void ChunkMergeInt32Job(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);
void ChunkMergeUInt64Job(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                         int32_t jobIndex);

KERNLIB_ISA_END
