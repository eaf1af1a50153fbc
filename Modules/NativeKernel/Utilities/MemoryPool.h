#pragma once

#include <cstdint>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/MemoryLabel.h"

// Fixed-size blocks carved from bubbles of the global aligned allocation and
// kept on a free list; the bubbles are freed only with the pool.
class MemoryPool {
 public:
  MemoryPool(int32_t blockSize, int32_t bubbleSize, MemoryLabel label);
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;
  ~MemoryPool();

  // A block of at least `size` bytes; null (with a debug message) for a
  // request larger than the blocks a bubble yields.
  void* Allocate(int32_t size);
  // Gives a block back to the free list.
  void Deallocate(void* block);

  int32_t block_size() const { return blockSize_; }
  int32_t blocks_per_bubble() const { return blocksPerBubble_; }
  size_t bubble_count() const { return bubbles_.size(); }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };

  // With no whole block in a bubble, the bubble is the one block it yields.
  int32_t UsableBlockSize() const { return blocksPerBubble_ == 0 ? bubbleSize_ : blockSize_; }
  void AllocNewBubble();

  int32_t blockSize_;
  int32_t bubbleSize_;
  int32_t blocksPerBubble_;
  DynamicArray<void*> bubbles_;
  FreeBlock* freeHead_ = nullptr;
  bool enabled_ = true;
  int32_t alignment_ = 16;
};
