#include "Modules/JSONSerialize/Public/JSONDocument.h"

#include <malloc.h>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace {

constexpr size_t kHeapAlignment = 16;

// Hands every parse event on to the document, and stops the parse at the
// first object or array past the nesting bound.
class NestingBoundHandler {
 public:
  explicit NestingBoundHandler(JSONDocument& document) : document_(document) {}

  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(int64_t value) { return document_.Int64(value); }
  bool Uint64(uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
  bool StartObject() { return Enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return Enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  bool Enter() { return ++depth_ <= kMaxJSONNestingDepth; }

  JSONDocument& document_;
  unsigned depth_ = 0;
};

}  // namespace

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

rapidjson::ParseResult ParseJSONDocument(JSONDocument& document, const char* text, size_t length) {
  rapidjson::ParseResult result;
  // The stream and reader of document.Parse(text, length), so every text
  // within the bound gives the same document or the same error.
  auto parse = [&](JSONDocument& target) {
    rapidjson::MemoryStream bytes(text, length);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, AlignedHeapAllocator> reader;
    NestingBoundHandler handler(target);
    result = reader.Parse<rapidjson::kParseDefaultFlags>(input, handler);
    return !result.IsError();
  };
  document.Populate(parse);
  return result;
}
