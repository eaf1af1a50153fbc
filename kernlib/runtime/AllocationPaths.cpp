/*
 * Offers allocation and free paths that differ in how much of the allocator reference they pass
 * on. The direct pair builds the request block itself for a custom allocator and otherwise uses
 * the index without the version, while the last function forwards both to Reallocate.
 */
#include "kernlib/runtime/AllocationPaths.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kAlignment = 64;
// Must stay the exponent of kAlignment: 1 << 6 = 64.
constexpr uint8_t kLog2Alignment = 6;

}  // namespace

AllocationBlock AllocateDirect(AllocatorRef allocator, int32_t items, int32_t itemSize) {
  AllocationBlock block = {};
  block.items = items;
  block.allocator = allocator;
  block.bytesPerItem = itemSize;
  block.log2Alignment = kLog2Alignment;
  if (allocator.IsCustom()) {
    // The result code is dropped; the block starts zeroed, so an index beyond the table yields a
    // null pointer and 0 allocated items.
    CallCustomAllocator(&block);
    return block;
  }
  // Counts 0 and 1 request one new item that spans all the bytes; the product is widened to 64
  // bits first.
  block.pointer =
      AllocatorRef::Reallocate(nullptr, 0, 1, allocator.index, 0, BackingAllocator::kNone,
                               int64_t(items) * itemSize, kAlignment);
  block.allocatedItems = block.pointer != nullptr ? items : 0;
  return block;
}

void FreeDirect(void* pointer, AllocatorRef allocator, int32_t itemSize, int32_t itemsHeld,
                uint8_t log2Alignment) {
  if (allocator.IsCustom()) {
    // `items` stays 0, which makes this a free request.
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

KERNLIB_ISA_END
