#pragma once

#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// The ways containers reach an allocator besides AllocatorRef::Reallocate's
// own forms.

// Allocates `items` items through the reference: a custom allocator gets the
// request itself and its answer is returned as it stands; otherwise the
// engine is asked for the bytes with the index alone and the block describes
// what it returned. Alignment 64 either way.
AllocationBlock AllocateDirect(AllocatorRef allocator, int32_t items, int32_t itemSize);

// Frees without AllocatorRef::Reallocate: a custom allocator gets a free
// request for `itemsHeld` items; the engine is reached with the index alone,
// and index 1 is skipped.
void FreeDirect(void* pointer, AllocatorRef allocator, int32_t itemSize, int32_t itemsHeld,
                uint8_t log2Alignment);

// Frees one block through AllocatorRef::Reallocate with the full reference.
void FreeThroughReallocate(void* pointer, AllocatorRef allocator, int64_t itemSize,
                           int32_t alignment);

KERNLIB_ISA_END
