/*
 * Frees memory by one of two routes and builds list disposal on the first. FreeDirect tells a
 * custom allocator or the engine itself, whereas FreeThroughReallocate shrinks one item to none.
 * FreeListWithHeader uses FreeDirect twice, for the items and then for the header.
 */
#include "kernlib/runtime/DisposalPaths.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kListHeaderBytes = 24;
constexpr uint8_t kListHeaderLog2Alignment = 3;

}  // namespace

void FreeDirect(void* pointer, AllocatorRef allocator, int32_t itemSize, int32_t itemsHeld,
                uint8_t log2Alignment) {
  if (allocator.IsCustom()) {
    // Zero-initialised, so `items` stays 0; together with a non-null pointer, that is what
    // HandleArenaRequest and HandleDeferredFreeRequest take as a free.
    AllocationBlock block = {};
    block.pointer = pointer;
    block.allocator = allocator;
    block.bytesPerItem = itemSize;
    block.allocatedItems = itemsHeld;
    block.log2Alignment = log2Alignment;
    CallCustomAllocator(&block);
    return;
  }
  if (allocator.index == AllocatorRef::kOwnsNothing) return;
  FreeTracked(pointer, allocator.index);
}

void FreeThroughReallocate(void* pointer, AllocatorRef allocator, int64_t itemSize,
                           int32_t alignment) {
  AllocatorRef::Reallocate(pointer, 1, 0, allocator.index, allocator.version,
                           BackingAllocator::kNone, itemSize, alignment);
}

void FreeListWithHeader(UnsafeArrayList* list, int32_t itemSize, uint8_t log2ItemAlignment) {
  // Copied before the field is reset below, because the header is freed with the same allocator.
  const AllocatorRef allocator = list->allocator;
  if (list->pointer != nullptr) {
    if (allocator.OwnsBuffer()) {
      FreeDirect(list->pointer, allocator, itemSize, list->capacity, log2ItemAlignment);
      list->allocator = {0, 0};
    }
    list->pointer = nullptr;
    list->length = 0;
    list->capacity = 0;
  }
  FreeDirect(list, allocator, kListHeaderBytes, 1, kListHeaderLog2Alignment);
}

KERNLIB_ISA_END
