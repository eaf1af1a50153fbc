/*
 * Serves allocator requests whose frees are postponed. HandleDeferredFreeRequest takes the free
 * path when the block already has a pointer and the allocation path when it is null. An allocation
 * gets memory from the backing allocator and appends it to one list, while a free only appends the
 * pointer to the other list and clears the block.
 */
#include "kernlib/runtime/DeferredFreeAllocator.h"

#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN
namespace {

int32_t Free(DeferredFreeAllocator& deferred, AllocationBlock* block) {
  // A live pointer with a non-zero item count asks for a resize, which is refused before anything
  // is recorded.
  if (block->items != 0) return kAllocatorNotPossible;
  if (!deferred.frees.Append(block->pointer)) return kAllocatorNotPossible;
  block->pointer = nullptr;
  block->allocatedItems = 0;
  return kAllocatorDone;
}

int32_t Allocate(DeferredFreeAllocator& deferred, AllocationBlock* block) {
  // Widened before multiplying, since 65536 items of 65536 bytes make 4294967296. A zero-byte
  // request succeeds without memory or a list entry.
  const int64_t request = int64_t(block->bytesPerItem) * block->items;
  if (request == 0) return kAllocatorDone;
  const int32_t alignment = int32_t(1) << block->log2Alignment;
  void* memory =
      AllocatorRef::Reallocate(nullptr, 0, 1, deferred.backing.index, deferred.backing.version,
                               BackingAllocator::kNone, request, alignment);
  if (memory == nullptr) return kAllocatorNotPossible;
  // A block the engine cannot find in the list would never be released.
  if (!deferred.allocations.Append(memory)) {
    AllocatorRef::Reallocate(memory, 1, 0, deferred.backing.index, deferred.backing.version,
                             BackingAllocator::kNone, request, alignment);
    return kAllocatorNotPossible;
  }
  block->pointer = memory;
  block->allocatedItems = block->items;
  return kAllocatorDone;
}

}  // namespace

int32_t HandleDeferredFreeRequest(void* state, AllocationBlock* block) {
  DeferredFreeAllocator& deferred = *static_cast<DeferredFreeAllocator*>(state);
  return block->pointer != nullptr ? Free(deferred, block) : Allocate(deferred, block);
}
KERNLIB_KERNEL_ENTRY(HandleDeferredFreeRequest)

KERNLIB_ISA_END
