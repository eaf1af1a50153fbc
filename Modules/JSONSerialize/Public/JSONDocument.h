#pragma once

// The RapidJSON types of the JSON layer. Every block they use comes from
// the runtime's aligned heap, like every other allocation of the program.

#include <cstddef>

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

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

// The deepest nesting of objects and arrays that ParseJSONDocument takes.
// RapidJSON's parser and its writer recurse once per level, so a text nested
// tens of thousands deep would overflow the stack; no text the program reads
// comes near this.
inline constexpr unsigned kMaxJSONNestingDepth = 256;

// Parses `length` bytes of `text` into `document` as document.Parse(text,
// length) does, but refuses a text nested deeper than kMaxJSONNestingDepth:
// its result is then kParseErrorTermination at the bracket past the bound,
// as for any text that does not parse, and the document is left as it was.
rapidjson::ParseResult ParseJSONDocument(JSONDocument& document, const char* text, size_t length);
