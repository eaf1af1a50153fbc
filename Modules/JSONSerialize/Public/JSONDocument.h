#pragma once

// The RapidJSON types of the JSON layer. Every block they use comes from
// the runtime's aligned heap, like every other allocation of the program.

#include <cstddef>

#include <rapidjson/document.h>

// RapidJSON allocator concept over _aligned_malloc and friends, alignment 16.
class AlignedHeapAllocator {
 public:
  static const bool kNeedFree = true;

  void* Malloc(size_t size);
  void* Realloc(void* original, size_t originalSize, size_t newSize);
  static void Free(void* block);
};

using JSONAllocator = rapidjson::MemoryPoolAllocator<AlignedHeapAllocator>;
using JSONValue = rapidjson::GenericValue<rapidjson::UTF8<>, JSONAllocator>;
using JSONDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JSONAllocator, AlignedHeapAllocator>;
