#pragma once

#include <atomic>
#include <cstdint>

#include "Runtime/VirtualFileSystem/AsyncReadRequest.h"

class LocalFileSystemHandler;
struct FileEntry;

// A handler's positioned read, as the read queue's worker calls it.
using QueuedReadFunction = bool (*)(LocalFileSystemHandler* handler, FileEntry& entry, uint64_t* offset,
                                    uint64_t size, void* buffer, uint64_t* bytesRead, uint32_t flags);

// One queued read. Records are reused, never freed, so a link read from a
// record that another thread has taken meanwhile is still a record.
struct QueuedRead {
  std::atomic<QueuedRead*> next{nullptr};
  LocalFileSystemHandler* handler = nullptr;
  QueuedReadFunction readFunction = nullptr;
  FileEntry* entry = nullptr;
  AsyncReadRequest request{};
};

// Many producers, one consumer at a time. `head` is a record, or a value
// with one of its two low bits set: 2 is empty, and bit 0 set means a
// consumer is taking from the list. Each word has a cache line of its own.
class QueuedReadList {
 public:
  QueuedReadList();
  QueuedReadList(const QueuedReadList&) = delete;
  QueuedReadList& operator=(const QueuedReadList&) = delete;

  void Push(QueuedRead* record);
  // The first record, or null when the list is empty, another consumer is
  // taking, or a producer has not linked its record yet.
  QueuedRead* Take();
  // True while a record is in the list or on its way in.
  bool HasRecords() const { return tail_.load() != nullptr; }

 private:
  alignas(64) std::atomic<uintptr_t> head_;
  alignas(64) std::atomic<QueuedRead*> tail_;
};
