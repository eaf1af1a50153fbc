/*
 * Serves RapidJSON with 16-byte-aligned blocks, which must be resized and released by the matching
 * _aligned functions.
 */
#include "Modules/JSONSerialize/Public/JSONDocument.h"

#include <malloc.h>

namespace {
constexpr size_t kHeapAlignment = 16;
}

void* AlignedHeapAllocator::Malloc(size_t size) {
  return size ? _aligned_malloc(size, kHeapAlignment) : nullptr;
}

void* AlignedHeapAllocator::Realloc(void* original, size_t, size_t newSize) {
  // A new size of 0 frees the block, so the null result is not a failure.
  if (newSize == 0) {
    _aligned_free(original);
    return nullptr;
  }
  return _aligned_realloc(original, newSize, kHeapAlignment);
}

void AlignedHeapAllocator::Free(void* block) { _aligned_free(block); }
