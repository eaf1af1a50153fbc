#pragma once

#include <cstdint>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// Assembles a byte string in blocks of one size: appending fills the last
// block and opens a new one when it is full, so nothing appended earlier is
// ever copied again until the text is taken.
class ChunkedStringBuilder {
 public:
  explicit ChunkedStringBuilder(uint64_t blockSize);
  ~ChunkedStringBuilder();
  ChunkedStringBuilder(const ChunkedStringBuilder&) = delete;
  ChunkedStringBuilder& operator=(const ChunkedStringBuilder&) = delete;

  // False once a block could not be allocated: the text is then cut and
  // every later append fails too.
  bool Append(StringView text);
  uint64_t size() const;
  // The blocks' bytes in order, as one string.
  EngineString ToString(MemoryLabel label) const;

 private:
  struct Block {
    char* data = nullptr;
    uint64_t used = 0;
    uint64_t capacity = 0;
  };

  // Of the blocks before the last one.
  uint64_t completedLength_ = 0;
  uint64_t blockSize_;
  bool failed_ = false;
  DynamicArray<Block> blocks_{kMemGeneral};
};
