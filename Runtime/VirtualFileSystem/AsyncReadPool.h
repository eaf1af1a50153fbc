#pragma once

#include <cstdint>

#include "Runtime/VirtualFileSystem/QueuedReadList.h"

// A lock-free stack of free records. Its top, {first record, counter}, is
// exchanged as one 16-byte unit; the counter grows with every push and pop,
// so a record popped and pushed back between another thread's read and its
// exchange does not pass for the old top.
class alignas(64) AsyncReadPool {
 public:
  AsyncReadPool() = default;
  AsyncReadPool(const AsyncReadPool&) = delete;
  AsyncReadPool& operator=(const AsyncReadPool&) = delete;

  void Push(QueuedRead* record);
  QueuedRead* Pop();

 private:
  using TopWord = unsigned __int128;
  static TopWord Pack(QueuedRead* first, uint64_t counter);
  static QueuedRead* FirstOf(TopWord top);
  static uint64_t CounterOf(TopWord top);
  TopWord LoadTop();

  char firstLine_[64] = {};
  alignas(16) TopWord top_ = 0;
};
