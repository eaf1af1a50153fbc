#pragma once

// RapidJSON output stream over a byte DynamicArray: single bytes are pushed
// with the array's doubling growth; a request for room for n more bytes
// reserves exactly size + n when the capacity is short.

#include <cstddef>
#include <cstdint>

#include <rapidjson/stream.h>

#include "Runtime/Containers/DynamicArray.h"

class ByteArrayOutputStream {
 public:
  using Ch = char;

  explicit ByteArrayOutputStream(DynamicArray<uint8_t>& bytes) : bytes_(bytes) {}

  void Put(Ch c) { bytes_.PushBack(static_cast<uint8_t>(c)); }
  void Flush() {}
  void Reserve(size_t count) {
    if (bytes_.capacity() < bytes_.size() + count) bytes_.Reserve(bytes_.size() + count, true);
  }

 private:
  DynamicArray<uint8_t>& bytes_;
};

namespace rapidjson {
template <>
inline void PutReserve(ByteArrayOutputStream& stream, size_t count) {
  stream.Reserve(count);
}
}  // namespace rapidjson
