#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/LockFreePointerList.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Allocates from a backing allocator and only records frees; the engine
// releases what the two lists name. Layout is the engine's.
struct DeferredFreeAllocator {
  LockFreePointerList allocations;
  LockFreePointerList frees;
  uint32_t unread;
  AllocatorRef backing;
};
static_assert(offsetof(DeferredFreeAllocator, frees) == 32, "deferred free layout");
static_assert(offsetof(DeferredFreeAllocator, backing) == 68, "deferred free layout");

int32_t HandleDeferredFreeRequest(void* state, AllocationBlock* block);

KERNLIB_ISA_END
