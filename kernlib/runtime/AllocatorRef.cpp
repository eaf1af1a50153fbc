/*
 * Routes memory requests either to an entry of the custom allocator table or to the engine's
 * tracked allocation calls. Reallocate reads the action from its counts: no old items means
 * allocate, no new items means free, and both positive means resize. A custom allocator receives
 * the whole request as one block, whereas an engine resize is carried out here as allocate, copy
 * and free.
 */
#include "kernlib/runtime/AllocatorRef.h"

#include "kernlib/runtime/frame/HostFunctions.h"
#include "kernlib/runtime/frame/LibraryStatics.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kMinimumAlignment = 64;
constexpr uint32_t kCustomAllocatorEntries =
    uint32_t(kCustomAllocatorTableBytes / sizeof(CustomAllocatorEntry));
static_assert(kCustomAllocatorEntries == 32768, "custom allocator table size");

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Number of significant bits of (alignment - 1): 6 for 64.
uint8_t Log2AlignmentField(int64_t alignment) {
  const uint64_t mask = uint64_t(alignment - 1);
  // An alignment of 1 is handled apart because __builtin_clzll(0) is undefined. For 64 the mask 63
  // has 58 leading zeros, giving 6; a value such as 100 rounds up to 7.
  return mask == 0 ? 0 : uint8_t(64 - __builtin_clzll(mask));
}

}  // namespace

const BackingAllocator BackingAllocator::kNone = {nullptr, {0, 0}, 0};

int32_t CallCustomAllocator(AllocationBlock* block) {
  // An index the 16-bit field can name but the table does not hold.
  if (block->allocator.index >= kCustomAllocatorEntries) return kAllocatorNotPossible;
  const CustomAllocatorEntry& entry = static_cast<const CustomAllocatorEntry*>(
      gLibraryStatics.customAllocatorTable)[block->allocator.index];
  return entry.function(entry.state, block);
}

void* AllocatorRef::Reallocate(void* oldPointer, int64_t oldCount, int64_t newCount, uint16_t index,
                               uint16_t version, const BackingAllocator& backing,
                               int64_t bytesPerItem, int32_t alignment) {
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;

  AllocatorRef allocator = {index, version};
  uintptr_t backingPointer = 0;
  // Index 0 defers to the backing source. A custom backing allocator is called with version 0 and
  // without the backing pointer; otherwise that pointer goes along to MallocTracked.
  if (index == kNone) {
    allocator = backing.allocator;
    if (allocator.IsCustom()) {
      allocator.version = 0;
    } else {
      backingPointer = reinterpret_cast<uintptr_t>(backing.pointer);
    }
  }

  if (allocator.IsCustom()) {
    // Sizes the block's 32-bit fields cannot carry are refused, not truncated.
    if (!FitsInt32(newCount) || !FitsInt32(oldCount) || !FitsInt32(bytesPerItem)) {
      return oldPointer;
    }
    AllocationBlock block = {};
    block.pointer = oldPointer;
    block.items = int32_t(newCount);
    block.allocator = allocator;
    block.bytesPerItem = int32_t(bytesPerItem);
    block.allocatedItems = int32_t(oldCount);
    block.log2Alignment = Log2AlignmentField(alignment);
    // The result code is not needed: block.pointer still holds oldPointer unless the allocator
    // replaces it.
    CallCustomAllocator(&block);
    return block.pointer;
  }

  const uint32_t word = allocator.Word();
  // If the old count is not positive either, nothing is freed and the result is just null.
  if (newCount <= 0) {
    if (oldCount > 0) FreeTracked(oldPointer, word);
    return nullptr;
  }
  void* newPointer = MallocTracked(newCount * bytesPerItem, alignment, word, 1, backingPointer);
  // When a resize fails here, the old block is neither copied nor freed, so the caller still has
  // to release it.
  if (newPointer == nullptr) return nullptr;
  if (oldCount > 0) {
    // Growing from 4 to 8 items copies 4, and shrinking from 8 to 3 copies 3.
    const int64_t kept = oldCount < newCount ? oldCount : newCount;
    __builtin_memcpy(newPointer, oldPointer, size_t(kept * bytesPerItem));
    FreeTracked(oldPointer, word);
  }
  return newPointer;
}

KERNLIB_ISA_END
