#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

namespace kernlib {

// Allocator word of the engine's per-frame scratch allocator, for blocks that
// live no longer than the frame.
constexpr uint32_t kScratchAllocator = 2;

}  // namespace kernlib

KERNLIB_ISA_BEGIN

struct BackingAllocator;

// Names one of the engine's allocators (index below 64) or an entry of the
// custom allocator table. As one little-endian word: index | version << 16.
struct AllocatorRef {
  uint16_t index;
  uint16_t version;

  static constexpr uint16_t kNone = 0;
  static constexpr uint16_t kOwnsNothing = 1;
  static constexpr uint16_t kFirstCustomIndex = 64;

  uint32_t Word() const { return uint32_t(index) | uint32_t(version) << 16; }
  bool IsCustom() const { return index >= kFirstCustomIndex; }
  // Disposal frees a buffer only when its reference owns it.
  bool OwnsBuffer() const { return int32_t(Word()) > 1; }

  // Allocates, frees or resizes (see the three forms in the callers). A
  // custom allocator's refusal leaves its answer as the result: null for an
  // allocation, the old pointer for a free or a resize.
  static void* Reallocate(void* oldPointer, int64_t oldCount, int64_t newCount, uint16_t index,
                          uint16_t version, const BackingAllocator& backing, int64_t bytesPerItem,
                          int32_t alignment);
};
static_assert(sizeof(AllocatorRef) == 4, "AllocatorRef layout");

// The engine's allocator of a view's outputs, which it frees with the view.
constexpr AllocatorRef kViewAllocator = {3, 0};
// The engine's long-lived allocator: the lists that the store's and the
// registries' records own.
constexpr AllocatorRef kLongLivedAllocator = {4, 0};

// A second allocation source: the pointer goes to the engine as the last
// argument of its tracked allocation.
struct BackingAllocator {
  void* pointer;
  AllocatorRef allocator;
  uint32_t carried;

  static const BackingAllocator kNone;
};
static_assert(sizeof(BackingAllocator) == 16, "BackingAllocator layout");

// The request record a custom allocator receives; the allocator may be the
// engine's, so the layout is fixed.
struct AllocationBlock {
  void* pointer;
  int32_t items;
  AllocatorRef allocator;
  int32_t bytesPerItem;
  int32_t allocatedItems;
  uint8_t log2Alignment;
  uint8_t zero[7];
};
static_assert(sizeof(AllocationBlock) == 32, "AllocationBlock layout");
static_assert(offsetof(AllocationBlock, items) == 8, "AllocationBlock layout");
static_assert(offsetof(AllocationBlock, allocator) == 12, "AllocationBlock layout");
static_assert(offsetof(AllocationBlock, bytesPerItem) == 16, "AllocationBlock layout");
static_assert(offsetof(AllocationBlock, allocatedItems) == 20, "AllocationBlock layout");
static_assert(offsetof(AllocationBlock, log2Alignment) == 24, "AllocationBlock layout");

enum AllocatorResult : int32_t {
  kAllocatorDone = 0,
  kAllocatorNotPossible = -1,
  kAllocatorOverBudget = -2,
};

using CustomAllocatorFunction = int32_t (*)(void* state, AllocationBlock* block);

struct CustomAllocatorEntry {
  CustomAllocatorFunction function;
  void* state;
};
static_assert(sizeof(CustomAllocatorEntry) == 16, "CustomAllocatorEntry layout");

// Hands the block to entry `block->allocator.index` of the engine's custom
// allocator table (32,768 entries; those below 64 are never used). An index
// beyond the table is refused with kAllocatorNotPossible, the block untouched.
int32_t CallCustomAllocator(AllocationBlock* block);

KERNLIB_ISA_END
