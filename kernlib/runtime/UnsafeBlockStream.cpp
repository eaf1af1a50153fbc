/*
 * Gives a stream its zeroed array of range records and later takes the stream apart. The set-up
 * jobs differ in where they read the range count and share one routine for the rest, while both
 * disposal jobs lead to Release. Release frees the chains, then the range array, then the stream
 * record, since the record holds the pointers to the other two.
 */
#include "kernlib/runtime/UnsafeBlockStream.h"

#include "kernlib/runtime/AllocationPaths.h"

KERNLIB_ISA_BEGIN
namespace {

// The stream record must already exist. A count below 1 returns before any of its fields is
// written.
void SetupRanges(BlockStreamSetupJobData* job, int32_t rangeCount) {
  if (rangeCount < 1) return;
  UnsafeBlockStream* stream = static_cast<UnsafeBlockStream*>(job->stream.pointer);
  const AllocationBlock ranges =
      AllocateDirect(job->stream.allocator, rangeCount, UnsafeBlockStream::kRangeBytes);
  stream->ranges = ranges;
  // A refused array leaves the stream without ranges, so that no one reads
  // or frees ranges over a null array.
  if (ranges.pointer == nullptr) {
    stream->rangeCount = 0;
    return;
  }
  stream->rangeCount = rangeCount;
  // The size follows the items reported as allocated rather than the count asked for: 5 items of
  // 24 bytes clear 120 bytes.
  __builtin_memset(ranges.pointer, 0, size_t(int64_t(ranges.bytesPerItem) * ranges.allocatedItems));
}

// Frees the block a record was allocated through and clears it, the way a
// disposal reaches its allocator: custom allocators get the block itself.
// A block without memory is left alone: a custom allocator would read it,
// with its null pointer, as a request to allocate.
void FreeAllocationBlock(AllocationBlock* block) {
  if (block->pointer == nullptr) return;
  // Zero items beside a non-null pointer marks the request as a free; the slot bitmap allocator,
  // for one, refuses a pointer whose sizes multiply to anything but 0.
  block->items = 0;
  if (block->allocator.IsCustom()) {
    CallCustomAllocator(block);
    return;
  }
  // Memory under this index is not freed here, and the block keeps its pointer.
  if (block->allocator.index == AllocatorRef::kOwnsNothing) return;
  AllocatorRef::Reallocate(block->pointer, 1, 0, block->allocator.index, 0, BackingAllocator::kNone,
                           1, 1);
  block->pointer = nullptr;
  block->allocatedItems = 0;
}

void SetupFromArray(void* jobData) {
  BlockStreamSetupJobData* job = static_cast<BlockStreamSetupJobData*>(jobData);
  // The count is the array's first element, which an empty array does not have.
  if (job->arrayLength == 0) return;
  SetupRanges(job, *static_cast<const int32_t*>(job->source));
}

void SetupFromList(void* jobData) {
  BlockStreamSetupJobData* job = static_cast<BlockStreamSetupJobData*>(jobData);
  // The list's length is the range count; its items are not read.
  SetupRanges(job, static_cast<const UnsafeArrayList*>(job->source)->length);
}

}  // namespace

void BlockStreamSetupFromArrayJobA(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  SetupFromArray(jobData);
}
KERNLIB_KERNEL_ENTRY(BlockStreamSetupFromArrayJobA)

void BlockStreamSetupFromArrayJobB(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  SetupFromArray(jobData);
}
KERNLIB_KERNEL_ENTRY(BlockStreamSetupFromArrayJobB)

void BlockStreamSetupFromListJobA(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  SetupFromList(jobData);
}
KERNLIB_KERNEL_ENTRY(BlockStreamSetupFromListJobA)

void BlockStreamSetupFromListJobB(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  SetupFromList(jobData);
}
KERNLIB_KERNEL_ENTRY(BlockStreamSetupFromListJobB)

void BlockStreamSetupFromCountJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  BlockStreamSetupJobData* job = static_cast<BlockStreamSetupJobData*>(jobData);
  SetupRanges(job, *static_cast<const int32_t*>(job->source));
}
KERNLIB_KERNEL_ENTRY(BlockStreamSetupFromCountJob)

void BlockStreamFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  AllocationBlock* streamBlock = static_cast<AllocationBlock*>(jobData);
  // Release makes the same test, so a null stream is a no-op through either job.
  if (streamBlock->pointer != nullptr) UnsafeBlockStream::Release(streamBlock);
}
KERNLIB_KERNEL_ENTRY(BlockStreamFreeJob)

void BlockStreamReleaseJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  UnsafeBlockStream::Release(static_cast<AllocationBlock*>(jobData));
}
KERNLIB_KERNEL_ENTRY(BlockStreamReleaseJob)

void UnsafeBlockStream::Release(AllocationBlock* streamBlock) {
  UnsafeBlockStream* stream = static_cast<UnsafeBlockStream*>(streamBlock->pointer);
  if (stream == nullptr) return;
  for (int32_t i = 0; i < stream->chainCount; ++i) {
    void* block = stream->chainHeads[i];
    while (block != nullptr) {
      // The link lies inside the block, so it is read before the block is freed.
      void* next = *static_cast<void**>(block);
      AllocatorRef::Reallocate(block, kBlockBytes, 0, stream->blockAllocator.index,
                               stream->blockAllocator.version, BackingAllocator::kNone, 1,
                               kBlockAlignment);
      block = next;
    }
  }
  // A stream set up with a count below 1 had its ranges block left unwritten, so that block is
  // used only when there are ranges.
  if (stream->rangeCount > 0) FreeAllocationBlock(&stream->ranges);
  // The stream pointer refers to this memory and must not be read from here on.
  FreeAllocationBlock(streamBlock);
  // This also clears the allocator and the sizes; a second Release of the same block finds a null
  // pointer and returns.
  __builtin_memset(streamBlock, 0, sizeof(AllocationBlock));
}

KERNLIB_ISA_END
