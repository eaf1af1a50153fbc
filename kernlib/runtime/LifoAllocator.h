#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Stack allocator: frees only its most recent block. One thread at a time.
// Layout is the engine's.
struct LifoAllocator {
  uint64_t unread0;
  char* base;
  int32_t capacityFactor0;
  uint32_t unread1;
  int32_t capacityFactor1;
  uint8_t unread2[12];
  int64_t top;
};
static_assert(offsetof(LifoAllocator, base) == 8, "lifo layout");
static_assert(offsetof(LifoAllocator, capacityFactor0) == 16, "lifo layout");
static_assert(offsetof(LifoAllocator, capacityFactor1) == 24, "lifo layout");
static_assert(offsetof(LifoAllocator, top) == 40, "lifo layout");

int32_t HandleLifoRequest(void* state, AllocationBlock* block);

KERNLIB_ISA_END
