#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// Engine container headers (layouts fixed by the engine).
struct UnsafeBitArray {
  uint64_t* words;
  int32_t length;
  uint32_t unread;
  AllocatorRef allocator;
  uint32_t unread1;
};
static_assert(sizeof(UnsafeBitArray) == 24, "UnsafeBitArray layout");
static_assert(offsetof(UnsafeBitArray, allocator) == 16, "UnsafeBitArray layout");

// Same layout as a list of 1-byte items.
using UnsafeText = UnsafeArrayList;

struct UnsafeRingQueue {
  uint32_t* items;
  AllocatorRef allocator;
  uint8_t unread[20];
};
static_assert(sizeof(UnsafeRingQueue) == 32, "UnsafeRingQueue layout");
static_assert(offsetof(UnsafeRingQueue, allocator) == 8, "UnsafeRingQueue layout");

// The queue data's first word heads a chain of blocks, each block's first
// word pointing to the next.
struct UnsafeQueueData {
  void* firstBlock;
  uint8_t unread[24];
};
static_assert(sizeof(UnsafeQueueData) == 32, "UnsafeQueueData layout");

struct UnsafeQueue {
  UnsafeQueueData* data;
  AllocatorRef allocator;
  uint32_t unread;
};
static_assert(sizeof(UnsafeQueue) == 16, "UnsafeQueue layout");

// Job data records of the disposal jobs.
template <typename T>
struct PointerWithAllocator {
  T* pointer;
  AllocatorRef allocator;
};
static_assert(offsetof(PointerWithAllocator<void>, allocator) == 8, "job data layout");

using BitArrayFreeJobData = PointerWithAllocator<UnsafeBitArray>;
using QueueDataFreeJobData = PointerWithAllocator<UnsafeQueueData>;
using BufferHeaderFreeJobData = PointerWithAllocator<void*>;  // 48-byte header
using BufferFreeJobData = PointerWithAllocator<void>;

template <typename T>
struct HeaderPointer {
  T* header;
};

// The disposal jobs (JobEntry kernels); the comment names the job data.
// BitArrayFreeJobData
void BitArrayFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                     int32_t jobIndex);
// HeaderPointer<UnsafeArrayList>
void IntListFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                    int32_t jobIndex);
// HeaderPointer<UnsafeText>
void TextFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                 int32_t jobIndex);
// HeaderPointer<UnsafeRingQueue>
void RingQueueFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                      int32_t jobIndex);
// HeaderPointer<UnsafeQueue>
void QueueFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                  int32_t jobIndex);
// QueueDataFreeJobData
void QueueDataFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                      int32_t jobIndex);
// BufferHeaderFreeJobData
void BufferHeaderFreeJobA(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                          int32_t jobIndex);
// BufferHeaderFreeJobData
void BufferHeaderFreeJobB(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                          int32_t jobIndex);
// BufferFreeJobData
void BufferFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                   int32_t jobIndex);
// BufferFreeJobData
void ByteBufferFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                       int32_t jobIndex);

KERNLIB_ISA_END
