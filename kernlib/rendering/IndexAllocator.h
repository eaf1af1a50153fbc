#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// The engine's allocator of small indexes (instance indexes, per-type
// indexes, mask ids): never-used indexes from a counter, released ones from
// a stack of 32-index words with a free-bit mask each, lowest bit of the most
// recently opened word first.
struct IndexAllocator {
  struct Counters {
    int32_t next;       // the next never-used index
    int32_t freeCount;  // released indexes not yet taken again
  };
  struct FreeWord {
    uint32_t word;
    uint32_t freeBits;
  };

  Counters* counters;       // 0
  uint64_t unread8[2];
  UnsafeArrayList freeWords;  // 24: FreeWord stack
  UnsafeArrayList wordState;  // 48: int32 per word, its position on the stack or -1

  static int32_t Take(IndexAllocator* allocator);
  // The index Take would return, taking nothing.
  static int32_t Peek(const IndexAllocator* allocator);
  // Makes `index` (not negative) free again. False when a list could not
  // grow; the allocator is unchanged then.
  static bool Release(IndexAllocator* allocator, int32_t index);
};
static_assert(sizeof(IndexAllocator) == 72, "engine layout");
static_assert(offsetof(IndexAllocator, freeWords) == 24, "engine layout");
static_assert(offsetof(IndexAllocator, wordState) == 48, "engine layout");

// The engine's instance index allocator, followed by its 64 per-type ones.
struct InstanceIndexAllocators {
  static constexpr int32_t kTypes = 64;

  IndexAllocator global;     // 0
  IndexAllocator* perType;   // 72: kTypes allocators
};
static_assert(offsetof(InstanceIndexAllocators, perType) == 72, "engine layout");

KERNLIB_ISA_END
