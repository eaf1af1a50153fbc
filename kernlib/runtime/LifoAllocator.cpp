/*
 * Serves allocate and free requests from one contiguous buffer by moving a top offset; a block
 * that has a pointer is a free request, one without is an allocation.
 */
#include "kernlib/runtime/LifoAllocator.h"

#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN
namespace {

int32_t Free(LifoAllocator& stack, AllocationBlock* block) {
  // A non-zero size asked of a live block is a resize, which is refused.
  if (block->items != 0 && block->bytesPerItem != 0) return kAllocatorNotPossible;
  const int64_t offset = static_cast<char*>(block->pointer) - stack.base;
  // The block must end exactly at top: with top 96, 4 items of 8 bytes must start at 64.
  if (offset != stack.top - int64_t(block->bytesPerItem) * block->allocatedItems) {
    return kAllocatorNotPossible;
  }
  stack.top = offset;
  block->pointer = nullptr;
  block->allocatedItems = 0;
  return kAllocatorDone;
}

int32_t Allocate(LifoAllocator& stack, AllocationBlock* block) {
  const int64_t request = int64_t(block->bytesPerItem) * block->items;
  const int64_t capacity = int64_t(stack.capacityFactor0) * stack.capacityFactor1;
  if (stack.top + request > capacity) return kAllocatorNotPossible;
  block->pointer = stack.base + stack.top;
  block->allocatedItems = block->items;
  stack.top += request;
  return kAllocatorDone;
}

}  // namespace

int32_t HandleLifoRequest(void* state, AllocationBlock* block) {
  LifoAllocator& stack = *static_cast<LifoAllocator*>(state);
  return block->pointer != nullptr ? Free(stack, block) : Allocate(stack, block);
}
KERNLIB_KERNEL_ENTRY(HandleLifoRequest)

KERNLIB_ISA_END
