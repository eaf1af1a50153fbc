#include "PlatformDependent/Win/KorvoCrashHandler/Upload/ChunkedStringBuilder.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlockAlignment = 16;

}  // namespace

// A block size of 0 becomes 1, since Append would never advance with blocks that have no room.
ChunkedStringBuilder::ChunkedStringBuilder(uint64_t blockSize) : blockSize_(blockSize == 0 ? 1 : blockSize) {}

ChunkedStringBuilder::~ChunkedStringBuilder() {
  for (Block& block : blocks_) {
    if (block.capacity != 0) _aligned_free(block.data);
  }
}

bool ChunkedStringBuilder::Append(StringView text) {
  if (failed_) return false;
  const char* source = text.data();
  uint64_t left = text.size();
  while (left > 0) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      Block block;
      block.data = static_cast<char*>(_aligned_malloc(static_cast<size_t>(blockSize_), kBlockAlignment));
      if (block.data == nullptr) {
        failed_ = true;
        return false;
      }
      if (!blocks_.empty()) completedLength_ += blocks_.back().used;
      block.capacity = blockSize_;
      blocks_.PushBack(block);
    }
    Block& last = blocks_.back();
    const uint64_t piece = std::min(left, last.capacity - last.used);
    std::memcpy(last.data + last.used, source, static_cast<size_t>(piece));
    last.used += piece;
    source += piece;
    left -= piece;
  }
  return true;
}

uint64_t ChunkedStringBuilder::size() const { return completedLength_ + (blocks_.empty() ? 0 : blocks_.back().used); }

EngineString ChunkedStringBuilder::ToString(MemoryLabel label) const {
  EngineString text(label);
  // Reserves the whole length up front, so the appends need not grow the string.
  text.Reserve(static_cast<size_t>(size()));
  for (const Block& block : blocks_) text.Append(block.data, static_cast<size_t>(block.used));
  return text;
}
