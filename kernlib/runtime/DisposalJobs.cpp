/*
 * Releases engine containers from inside jobs: an entry point casts its job data to the record it
 * expects and frees the memory that record leads to. Where a job here frees both a buffer and its
 * header, the buffer goes first, because its address is read from the header. The bit array, text,
 * ring queue and queue jobs abort on a null header, while BufferFreeJob and ByteBufferFreeJob skip
 * a null pointer.
 */
#include "kernlib/runtime/DisposalJobs.h"

#include "kernlib/runtime/AllocationPaths.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr const char kInvalidOperation[] = "System.InvalidOperationException";

// Does not return, so callers go on to dereference the header after their null check without an
// else branch.
[[noreturn]] void AbortDestroyed(const char* message) { DraskAbort(kInvalidOperation, message); }

// Frees the chain of blocks, then the record that heads it. `data` is dereferenced at once and
// must not be null; an empty chain frees just the record.
void FreeQueueChain(UnsafeQueueData* data, AllocatorRef allocator) {
  void* block = data->firstBlock;
  while (block != nullptr) {
    // The link lives inside the block, so it has to be read before the block is freed.
    void* next = *static_cast<void**>(block);
    FreeThroughReallocate(block, allocator, 16, 8);
    block = next;
  }
  FreeThroughReallocate(data, allocator, sizeof(UnsafeQueueData), 8);
}

}  // namespace

void BitArrayFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  BitArrayFreeJobData* job = static_cast<BitArrayFreeJobData*>(jobData);
  UnsafeBitArray* header = job->pointer;
  if (header == nullptr) {
    AbortDestroyed("UnsafeBitArray has yet to be created or has been destroyed!");
  }
  if (header->words != nullptr) {
    // When the array does not own its words they are only forgotten, not freed.
    if (header->allocator.OwnsBuffer()) {
      FreeThroughReallocate(header->words, header->allocator, 8, 8);
      header->allocator = {0, 0};
    }
    header->words = nullptr;
    header->length = 0;
  }
  // The header goes back through the job's allocator, not its own field, which may have been reset
  // to {0, 0} above.
  FreeThroughReallocate(header, job->allocator, sizeof(UnsafeBitArray), 8);
}
KERNLIB_KERNEL_ENTRY(BitArrayFreeJob)

void IntListFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  UnsafeArrayList::FreeListAndHeader(static_cast<HeaderPointer<UnsafeArrayList>*>(jobData)->header,
                                     4, 2);
}
KERNLIB_KERNEL_ENTRY(IntListFreeJob)

void TextFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  HeaderPointer<UnsafeText>* job = static_cast<HeaderPointer<UnsafeText>*>(jobData);
  UnsafeText* text = job->header;
  if (text == nullptr) {
    AbortDestroyed("UnsafeText has yet to be created or has been destroyed!");
  }
  // Copied first because the field is reset once the text buffer is freed, and the header still
  // needs the same allocator afterwards.
  const AllocatorRef allocator = text->allocator;
  if (text->pointer != nullptr) {
    if (allocator.OwnsBuffer()) {
      FreeDirect(text->pointer, allocator, 1, text->capacity, 0);
      text->allocator = {0, 0};
    }
    text->pointer = nullptr;
    text->length = 0;
    text->capacity = 0;
  }
  FreeThroughReallocate(text, allocator, sizeof(UnsafeText), 8);
}
KERNLIB_KERNEL_ENTRY(TextFreeJob)

void RingQueueFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  HeaderPointer<UnsafeRingQueue>* job = static_cast<HeaderPointer<UnsafeRingQueue>*>(jobData);
  UnsafeRingQueue* queue = job->header;
  if (queue == nullptr) {
    AbortDestroyed("UnsafeRingQueue has yet to be created or has been destroyed!");
  }
  // As in TextFreeJob, the copy outlives the reset of the field and serves both the items and the
  // header.
  const AllocatorRef allocator = queue->allocator;
  if (queue->items != nullptr) {
    if (allocator.OwnsBuffer()) {
      FreeThroughReallocate(queue->items, allocator, 4, 4);
      queue->allocator = {0, 0};
    }
    queue->items = nullptr;
  }
  FreeThroughReallocate(queue, allocator, sizeof(UnsafeRingQueue), 8);
}
KERNLIB_KERNEL_ENTRY(RingQueueFreeJob)

void QueueFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  HeaderPointer<UnsafeQueue>* job = static_cast<HeaderPointer<UnsafeQueue>*>(jobData);
  UnsafeQueue* queue = job->header;
  if (queue == nullptr) {
    AbortDestroyed("UnsafeQueue has yet to be created or has been destroyed!");
  }
  if (queue->data != nullptr) {
    FreeQueueChain(queue->data, queue->allocator);
    queue->data = nullptr;
  }
  // Nothing above resets queue->allocator, so it can still be read from the header here.
  FreeThroughReallocate(queue, queue->allocator, sizeof(UnsafeQueue), 8);
}
KERNLIB_KERNEL_ENTRY(QueueFreeJob)

void QueueDataFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  QueueDataFreeJobData* job = static_cast<QueueDataFreeJobData*>(jobData);
  // Frees the chain and its record for a caller that holds no UnsafeQueue header; unlike
  // QueueFreeJob there is no null check before the call.
  FreeQueueChain(job->pointer, job->allocator);
}
KERNLIB_KERNEL_ENTRY(QueueDataFreeJob)

static void FreeBufferAndHeader(BufferHeaderFreeJobData* job) {
  // The first word of the 48-byte header is the buffer's address. A null buffer is skipped, but
  // the header itself must exist. Both come from the job's one allocator.
  void** header = job->pointer;
  if (*header != nullptr) FreeThroughReallocate(*header, job->allocator, 1, 1);
  FreeThroughReallocate(header, job->allocator, 48, 8);
}

// Runs the same steps as BufferHeaderFreeJobB, under a separate entry point.
void BufferHeaderFreeJobA(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  FreeBufferAndHeader(static_cast<BufferHeaderFreeJobData*>(jobData));
}
KERNLIB_KERNEL_ENTRY(BufferHeaderFreeJobA)

void BufferHeaderFreeJobB(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  FreeBufferAndHeader(static_cast<BufferHeaderFreeJobData*>(jobData));
}
KERNLIB_KERNEL_ENTRY(BufferHeaderFreeJobB)

void BufferFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  BufferFreeJobData* job = static_cast<BufferFreeJobData*>(jobData);
  if (job->pointer != nullptr) FreeThroughReallocate(job->pointer, job->allocator, 1, 1);
}
KERNLIB_KERNEL_ENTRY(BufferFreeJob)

void ByteBufferFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  BufferFreeJobData* job = static_cast<BufferFreeJobData*>(jobData);
  // Takes the direct path, so a custom allocator sees a free of one 1-byte item, and index 1 is
  // skipped.
  if (job->pointer != nullptr) FreeDirect(job->pointer, job->allocator, 1, 1, 0);
}
KERNLIB_KERNEL_ENTRY(ByteBufferFreeJob)

KERNLIB_ISA_END
