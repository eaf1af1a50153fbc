#pragma once

#include <atomic>
#include <cstdint>

#include "Runtime/VirtualFileSystem/Semaphore.h"

// A reader-writer lock in one 64-bit word of three counters: active readers
// (bits 0-20), readers waiting for a writer to leave (bits 21-41) and
// writers (bits 42-63). Readers never wait for each other.
class ReaderWriterLock {
 public:
  ReaderWriterLock() = default;
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  void AcquireShared();
  void ReleaseShared();
  void AcquireExclusive();
  void ReleaseExclusive();

  uint64_t State() const { return state_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> state_{0};
  Semaphore readersWait_;
  Semaphore writersWait_;
};

class SharedLockScope {
 public:
  explicit SharedLockScope(ReaderWriterLock& lock) : lock_(lock) { lock_.AcquireShared(); }
  ~SharedLockScope() { lock_.ReleaseShared(); }
  SharedLockScope(const SharedLockScope&) = delete;
  SharedLockScope& operator=(const SharedLockScope&) = delete;

 private:
  ReaderWriterLock& lock_;
};
