#pragma once

#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Frees without going through AllocatorRef::Reallocate: a custom allocator
// gets a free request for itemsHeld items; the engine is reached with the
// index alone, and index 1 is skipped.
void FreeDirect(void* pointer, AllocatorRef allocator, int32_t itemSize, int32_t itemsHeld,
                uint8_t log2Alignment);

// Frees one block through AllocatorRef::Reallocate with the full reference.
void FreeThroughReallocate(void* pointer, AllocatorRef allocator, int64_t itemSize,
                           int32_t alignment);

// Disposes of a list and of its separately allocated 24-byte header.
void FreeListWithHeader(UnsafeArrayList* list, int32_t itemSize, uint8_t log2ItemAlignment);

KERNLIB_ISA_END
