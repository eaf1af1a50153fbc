#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Arena shared by job threads: allocations and frees are lock-free on each
// block's packed word; only growth takes the spin lock. A block whose live
// count returns to 0 is reused from its start. Layouts are the engine's.
//
// Alignment is applied to the offset within a block, so a pointer is aligned
// only as far as its block's start is. The blocks the arena makes are
// 16,384-aligned, as the engine makes the first one; a larger alignment holds
// relative to the block start only.
struct ArenaBlock {
  char* start;
  int64_t size;
  // Bits 0-39: used offset; bits 40-63: live allocations.
  uint64_t packed;
  BackingAllocator backing;

  static constexpr int kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t(1) << kOffsetBits) - 1;
  static uint64_t UsedOffset(uint64_t packed) { return packed & kOffsetMask; }
  static uint64_t LiveCount(uint64_t packed) { return packed >> kOffsetBits; }
  static uint64_t Pack(uint64_t liveCount, uint64_t usedOffset) {
    return liveCount << kOffsetBits | usedOffset;
  }
};
static_assert(sizeof(ArenaBlock) == 40, "ArenaBlock layout");
static_assert(offsetof(ArenaBlock, packed) == 16, "ArenaBlock layout");
static_assert(offsetof(ArenaBlock, backing) == 24, "ArenaBlock layout");

struct GrowingArenaAllocator {
  int32_t spinLock;
  uint32_t pad0;
  ArenaBlock* blocks;
  uint64_t unread;
  BackingAllocator backing;
  int32_t lastBlock;
  int32_t highestUsedBlock;
  uint8_t freesEnabled;
  uint8_t largeStepMode;

  static constexpr int64_t kLargeStep = int64_t(64) << 20;
  static constexpr int32_t kBlockAlignment = 16384;
};
static_assert(offsetof(GrowingArenaAllocator, blocks) == 8, "arena layout");
static_assert(offsetof(GrowingArenaAllocator, backing) == 24, "arena layout");
static_assert(offsetof(GrowingArenaAllocator, lastBlock) == 40, "arena layout");
static_assert(offsetof(GrowingArenaAllocator, highestUsedBlock) == 44, "arena layout");
static_assert(offsetof(GrowingArenaAllocator, freesEnabled) == 48, "arena layout");
static_assert(offsetof(GrowingArenaAllocator, largeStepMode) == 49, "arena layout");

int32_t HandleArenaRequest(void* state, AllocationBlock* block);

KERNLIB_ISA_END
