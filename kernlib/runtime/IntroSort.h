#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Sorts keys[first..last] (inclusive) ascending in place: quicksort with a
// median-of-three pivot, insertion sort for ranges of at most 16 keys, and a
// heap sort once `depth` partitions deep.
void IntroSortInt32(int32_t* keys, int32_t first, int32_t last, int32_t depth);
void IntroSortUInt64(uint64_t* keys, int32_t first, int32_t last, int32_t depth);

// Heap sort of keys[first..last] (inclusive), ascending.
void HeapSortInt32(int32_t* keys, int32_t first, int32_t last);
void HeapSortUInt64(uint64_t* keys, int32_t first, int32_t last);

// The depth budget of a range of `count` keys: 2 * floor(log2 count).
int32_t IntroSortDepthBudget(int32_t count);

KERNLIB_ISA_END
