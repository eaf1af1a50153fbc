#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The engine's stream record: chains of 4096-byte blocks (each block's first
// word points to the next) beside an array of 24-byte range records.
struct UnsafeBlockStream {
  static constexpr int64_t kBlockBytes = 4096;
  static constexpr int32_t kBlockAlignment = 16;
  static constexpr int32_t kRangeBytes = 24;

  AllocatorRef blockAllocator;
  uint32_t unread0;
  void** chainHeads;
  int32_t chainCount;
  uint32_t unread1;
  AllocationBlock ranges;
  int32_t rangeCount;

  // Frees every chain block, the range array and the stream record named by
  // the block, then clears the block.
  static void Release(AllocationBlock* streamBlock);
};
static_assert(offsetof(UnsafeBlockStream, chainHeads) == 8, "UnsafeBlockStream layout");
static_assert(offsetof(UnsafeBlockStream, chainCount) == 16, "UnsafeBlockStream layout");
static_assert(offsetof(UnsafeBlockStream, ranges) == 24, "UnsafeBlockStream layout");
static_assert(offsetof(UnsafeBlockStream, rangeCount) == 56, "UnsafeBlockStream layout");

// Job data of the set-up jobs; the source of the range count depends on the
// job: an int32 array (with its length), a list header or one int32.
struct BlockStreamSetupJobData {
  AllocationBlock stream;
  const void* source;
  int32_t arrayLength;
};
static_assert(offsetof(BlockStreamSetupJobData, source) == 32, "set-up job layout");
static_assert(offsetof(BlockStreamSetupJobData, arrayLength) == 40, "set-up job layout");

// The set-up and release jobs (JobEntry kernels); the comment names the job
// data.
// BlockStreamSetupJobData
void BlockStreamSetupFromArrayJobA(void* jobData, void* auxiliary, void* unused,
                                   JobRangeRecord* ranges, int32_t jobIndex);
// BlockStreamSetupJobData
void BlockStreamSetupFromArrayJobB(void* jobData, void* auxiliary, void* unused,
                                   JobRangeRecord* ranges, int32_t jobIndex);
// BlockStreamSetupJobData
void BlockStreamSetupFromListJobA(void* jobData, void* auxiliary, void* unused,
                                  JobRangeRecord* ranges, int32_t jobIndex);
// BlockStreamSetupJobData
void BlockStreamSetupFromListJobB(void* jobData, void* auxiliary, void* unused,
                                  JobRangeRecord* ranges, int32_t jobIndex);
// BlockStreamSetupJobData
void BlockStreamSetupFromCountJob(void* jobData, void* auxiliary, void* unused,
                                  JobRangeRecord* ranges, int32_t jobIndex);
// AllocationBlock of the stream record
void BlockStreamFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);
// AllocationBlock of the stream record
void BlockStreamReleaseJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                           int32_t jobIndex);

KERNLIB_ISA_END
