#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/MemoryLabel.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystemTypes.h"

// The label of every listing this program builds.
inline constexpr MemoryLabel kMemFileInfoList{9};

// The records of a listing, kept in chunks of 32 so that a record never
// moves once appended: callers may hold on to one while the list grows.
class FileInfoList {
 public:
  static constexpr size_t kChunkRecords = 32;

  explicit FileInfoList(MemoryLabel label) : chunks_(label) {}
  ~FileInfoList();
  FileInfoList(const FileInfoList&) = delete;
  FileInfoList& operator=(const FileInfoList&) = delete;

  // A new zeroed record at the end.
  FileInfo& Append();

  uint64_t size() const { return count_; }
  size_t ChunkCount() const { return chunks_.size(); }
  FileInfo& operator[](uint64_t i) { return (*chunks_[i / kChunkRecords])[i % kChunkRecords]; }
  const FileInfo& operator[](uint64_t i) const { return (*chunks_[i / kChunkRecords])[i % kChunkRecords]; }

 private:
  using Chunk = DynamicArray<FileInfo>;

  uint64_t count_ = 0;
  DynamicArray<Chunk*> chunks_;
};
