/*
 * Hands out fixed-size blocks from a free list whose links are stored inside the free blocks
 * themselves. Allocate pops the head and carves a new bubble when the list is empty; Deallocate
 * pushes a block back, overwriting its first bytes. Nothing here locks, so callers sharing a pool
 * must serialize their calls.
 */
#include "Modules/NativeKernel/Utilities/MemoryPool.h"

#include <malloc.h>

#include <algorithm>

#include "Runtime/Logging/DebugMessage.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

constexpr const char kSourceFile[] = "Modules/NativeKernel/Source/Utilities/MemoryPool";

}  // namespace

// The division drops the remainder: 4096 / 1000 gives 4 blocks and leaves 96 bytes unused.
// blockSize must not be 0.
MemoryPool::MemoryPool(int32_t blockSize, int32_t bubbleSize, MemoryLabel label)
    : blockSize_(blockSize), bubbleSize_(bubbleSize), blocksPerBubble_(bubbleSize / blockSize), bubbles_(label) {}

MemoryPool::~MemoryPool() {
  for (void* bubble : bubbles_) _aligned_free(bubble);
  bubbles_.ClearAndDeallocate();
}

void* MemoryPool::Allocate(int32_t size) {
  if (size > UsableBlockSize()) {
    const EngineString message = FormatToEngineString(
        "requested larger amount than block size! requested: %d, blocksize: %d", size, UsableBlockSize());
    LogDebugMessage(DebugMessageRecord(message.c_str(), {kSourceFile, "Allocate", 148, 0}));
    return nullptr;
  }
  if (freeHead_ == nullptr) AllocNewBubble();
  FreeBlock* block = freeHead_;
  // The head is still null here if no bubble could be added, and null is then returned.
  if (block != nullptr) freeHead_ = block->next;
  return block;
}

void MemoryPool::Deallocate(void* block) {
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = freeHead_;
  freeHead_ = freed;
}

void MemoryPool::AllocNewBubble() {
  if (enabled_) {
    auto* bubble = static_cast<char*>(_aligned_malloc(bubbleSize_, std::max(16, alignment_)));
    if (bubble != nullptr) {
      bubbles_.PushBack(bubble);
      const int32_t blocks = std::max(blocksPerBubble_, 1);
      // Pushing the last block first makes later allocations run upwards from the bubble's start.
      for (int32_t i = blocks - 1; i >= 0; --i) Deallocate(bubble + static_cast<size_t>(i) * UsableBlockSize());
    }
  }
  if (freeHead_ == nullptr)
    LogDebugMessage(DebugMessageRecord("out of memory!", {kSourceFile, "AllocNewBubble", 124, 0}));
}
