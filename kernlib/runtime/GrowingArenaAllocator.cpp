/*
 * Hands out memory from a growing array of blocks shared by threads. HandleArenaRequest sends a
 * non-null pointer to the free path and a null one to the allocation path. Allocation first tries
 * the known blocks without a lock, then locks, tries again from the last block it saw, and grows
 * the array only if that fails too. A block's used offset and live count share one word, so a
 * single compare-exchange changes both together.
 */
#include "kernlib/runtime/GrowingArenaAllocator.h"

#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int64_t kBaseAlignment = 64;

// For non-negative values: 100 with multiple 64 gives 163 / 64 = 2, times 64 = 128.
int64_t RoundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Acquire pairs with the atomic increment in Grow, so a thread that sees the new index also sees
// that block's start and size.
int32_t LoadLastBlock(const GrowingArenaAllocator& arena) {
  return __atomic_load_n(&arena.lastBlock, __ATOMIC_ACQUIRE);
}

struct ArenaRequest {
  int64_t alignment;  // A
  int64_t bytes;      // items x bytes per item
  int64_t reserved;   // h
};

// Ten items of 12 bytes with 16-byte alignment give alignment 64, bytes 120 and reserved 128. With
// 128-byte alignment, the padding makes 248, which rounds up to reserved 256.
ArenaRequest MakeRequest(const AllocationBlock& block) {
  ArenaRequest request;
  const int64_t asked = int64_t(1) << block.log2Alignment;
  request.alignment = asked <= kBaseAlignment ? kBaseAlignment : RoundUp(asked, kBaseAlignment);
  request.bytes = int64_t(block.items) * block.bytesPerItem;
  const int64_t padded =
      request.bytes + (request.alignment > kBaseAlignment ? request.alignment : 0);
  request.reserved = RoundUp(padded, request.alignment);
  return request;
}

// Atomic maximum: a failed exchange reloads `seen`, and the loop ends once the stored index is at
// least blockIndex.
void RaiseHighestUsed(GrowingArenaAllocator& arena, int32_t blockIndex) {
  int32_t seen = __atomic_load_n(&arena.highestUsedBlock, __ATOMIC_RELAXED);
  while (seen < blockIndex &&
         !__atomic_compare_exchange_n(&arena.highestUsedBlock, &seen, blockIndex, true,
                                      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
}

// One compare-exchange loop on the block's packed word.
bool TryBlock(GrowingArenaAllocator& arena, int32_t blockIndex, const ArenaRequest& request,
              AllocationBlock* block) {
  ArenaBlock& arenaBlock = arena.blocks[blockIndex];
  uint64_t packed = __atomic_load_n(&arenaBlock.packed, __ATOMIC_ACQUIRE);
  for (;;) {
    // Aligned relative to the block start (see GrowingArenaAllocator.h).
    const int64_t offset = RoundUp(int64_t(ArenaBlock::UsedOffset(packed)), request.alignment);
    // Tests the bytes asked for, not the reserved size, so a request may use the tail of a block.
    // With size 1000 and offset 896, 100 bytes fit although 128 are reserved; the new offset is
    // then capped at 1000.
    if (offset + request.bytes > arenaBlock.size) return false;
    const int64_t newOffset =
        offset + request.reserved < arenaBlock.size ? offset + request.reserved : arenaBlock.size;
    const uint64_t updated =
        ArenaBlock::Pack(ArenaBlock::LiveCount(packed) + 1, uint64_t(newOffset));
    // On failure `packed` holds the current word, so the next pass recomputes the offset and
    // repeats the size test.
    if (__atomic_compare_exchange_n(&arenaBlock.packed, &packed, updated, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      block->pointer = arenaBlock.start + offset;
      block->allocatedItems = block->items;
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      RaiseHighestUsed(arena, blockIndex);
      return true;
    }
  }
}

bool TryBlocks(GrowingArenaAllocator& arena, int32_t first, int32_t last,
               const ArenaRequest& request, AllocationBlock* block) {
  for (int32_t j = first; j <= last; ++j) {
    if (TryBlock(arena, j, request, block)) return true;
  }
  return false;
}

void Lock(GrowingArenaAllocator& arena) {
  int32_t expected = 0;
  while (!__atomic_compare_exchange_n(&arena.spinLock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED)) {
    // Waits on plain loads, so the exchange is retried only after the lock has been seen free.
    while (__atomic_load_n(&arena.spinLock, __ATOMIC_RELAXED) == 1) {
    }
    // The failed exchange overwrote `expected` with the value it found.
    expected = 0;
  }
}

void Unlock(GrowingArenaAllocator& arena) {
  __atomic_store_n(&arena.spinLock, 0, __ATOMIC_RELEASE);
}

// Called with the lock held. False when the backing allocation failed; the
// block array is then left as it was.
bool Grow(GrowingArenaAllocator& arena, int64_t reserved) {
  const int32_t last = arena.lastBlock;
  const int64_t lastSize = arena.blocks[last].size;
  // Blocks double until one reaches 64 MiB, then grow by 64 MiB: 16, 32, 64, 128, 192. A larger
  // reservation overrides the step.
  int64_t size = arena.largeStepMode ? lastSize + GrowingArenaAllocator::kLargeStep : lastSize * 2;
  if (size < reserved) size = reserved;
  void* memory = AllocatorRef::Reallocate(nullptr, 0, 1, AllocatorRef::kNone, 0, arena.backing,
                                          size, GrowingArenaAllocator::kBlockAlignment);
  if (memory == nullptr) return false;
  if (size >= GrowingArenaAllocator::kLargeStep) arena.largeStepMode = 1;
  ArenaBlock& entry = arena.blocks[last + 1];
  entry.start = static_cast<char*>(memory);
  entry.size = size;
  __atomic_store_n(&entry.packed, 0, __ATOMIC_RELAXED);
  entry.backing = arena.backing;
  // Must come last: lock-free readers may use the entry as soon as they see the new index.
  __atomic_add_fetch(&arena.lastBlock, 1, __ATOMIC_SEQ_CST);
  return true;
}

int32_t Free(GrowingArenaAllocator& arena, AllocationBlock* block) {
  if (block->items != 0) return kAllocatorNotPossible;
  // With frees disabled, the request reports success and the block's live count stays as it is.
  if (!arena.freesEnabled) return kAllocatorDone;
  const char* pointer = static_cast<const char*>(block->pointer);
  for (int32_t j = 0; j <= LoadLastBlock(arena); ++j) {
    ArenaBlock& arenaBlock = arena.blocks[j];
    uint64_t packed = __atomic_load_n(&arenaBlock.packed, __ATOMIC_ACQUIRE);
    for (;;) {
      const char* start = arenaBlock.start;
      // Finds the owner by address range; a pointer outside the used part moves the search to the
      // next block. If no block matches, the result is still kAllocatorDone.
      if (pointer < start || pointer >= start + ArenaBlock::UsedOffset(packed)) break;
      const uint64_t live = ArenaBlock::LiveCount(packed) - 1;
      // The last live allocation rewinds the block to its start.
      const uint64_t updated =
          live == 0 ? 0 : ArenaBlock::Pack(live, ArenaBlock::UsedOffset(packed));
      if (__atomic_compare_exchange_n(&arenaBlock.packed, &packed, updated, true, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
        return kAllocatorDone;
      }
    }
  }
  return kAllocatorDone;
}

int32_t Allocate(GrowingArenaAllocator& arena, AllocationBlock* block) {
  const ArenaRequest request = MakeRequest(*block);
  const int32_t seenLast = LoadLastBlock(arena);
  if (TryBlocks(arena, 0, seenLast, request, block)) return kAllocatorDone;

  Lock(arena);
  // Another thread may have added blocks while this one waited for the lock, so the search
  // restarts at seenLast before growing.
  if (TryBlocks(arena, seenLast, arena.lastBlock, request, block)) {
    Unlock(arena);
    return kAllocatorDone;
  }
  int32_t result = kAllocatorNotPossible;
  if (Grow(arena, request.reserved) && TryBlock(arena, arena.lastBlock, request, block)) {
    result = kAllocatorDone;
  }
  Unlock(arena);
  return result;
}

}  // namespace

int32_t HandleArenaRequest(void* state, AllocationBlock* block) {
  GrowingArenaAllocator& arena = *static_cast<GrowingArenaAllocator*>(state);
  return block->pointer != nullptr ? Free(arena, block) : Allocate(arena, block);
}
KERNLIB_KERNEL_ENTRY(HandleArenaRequest)

KERNLIB_ISA_END
