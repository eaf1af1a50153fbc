/*
 * Builds a listing from chunks it owns, each reserved in full so that appending does not
 * reallocate it.
 */
#include "Runtime/VirtualFileSystem/FileInfoList.h"

#include <cstring>

FileInfoList::~FileInfoList() {
  for (Chunk* chunk : chunks_) delete chunk;
}

FileInfo& FileInfoList::Append() {
  ++count_;
  // Rounds up: record 33 gives (33 + 31) / 32 = 2 chunks.
  while (chunks_.size() < (count_ + kChunkRecords - 1) / kChunkRecords) {
    Chunk* chunk = new Chunk(chunks_.label());
    chunk->Reserve(kChunkRecords);
    chunks_.PushBack(chunk);
  }
  Chunk& chunk = *chunks_[(count_ - 1) / kChunkRecords];
  FileInfo blank;
  std::memset(&blank, 0, sizeof(blank));
  chunk.PushBack(blank);
  return chunk.back();
}
