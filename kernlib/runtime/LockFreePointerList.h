#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Append-only list of pointers in chunks of 2^k; the engine reads the lists
// and frees what they name.
struct LockFreePointerList {
  AllocatorRef allocator;
  int32_t count;
  uint32_t unread0;
  int32_t log2ChunkPointers;
  int32_t chunkArrayLength;
  uint32_t unread1;
  void*** chunks;

  // False when the pointer could not be stored (list full or no chunk).
  bool Append(void* pointer);
};
static_assert(sizeof(LockFreePointerList) == 32, "pointer list layout");
static_assert(offsetof(LockFreePointerList, count) == 4, "pointer list layout");
static_assert(offsetof(LockFreePointerList, log2ChunkPointers) == 12, "pointer list layout");
static_assert(offsetof(LockFreePointerList, chunkArrayLength) == 16, "pointer list layout");
static_assert(offsetof(LockFreePointerList, chunks) == 24, "pointer list layout");

KERNLIB_ISA_END
