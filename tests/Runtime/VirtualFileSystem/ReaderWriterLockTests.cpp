#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/VirtualFileSystem/ReaderWriterLock.h"

TEST(ReaderWriterLock, ReadersShareTheLock) {
  ReaderWriterLock lock;
  lock.AcquireShared();
  lock.AcquireShared();
  EXPECT_EQ(lock.State(), 2u);
  lock.ReleaseShared();
  lock.ReleaseShared();
  EXPECT_EQ(lock.State(), 0u);
}

// Readers check that no writer is inside while they are; writers check that
// nobody else is. Every acquisition must be matched and the word must come
// back to zero, so no reader or writer is lost or let in twice.
TEST(ReaderWriterLock, ReadersAndWritersExcludeEachOtherUnderStress) {
  constexpr int kReaders = 6;
  constexpr int kWriters = 3;
  constexpr int kRounds = 3000;
  ReaderWriterLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  int64_t guarded = 0;
  std::atomic<int64_t> readsSeen{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SharedLockScope scope(lock);
        readersInside.fetch_add(1);
        if (writersInside.load() != 0) violations.fetch_add(1);
        readsSeen.fetch_add(1);
        readersInside.fetch_sub(1);
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        lock.AcquireExclusive();
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) violations.fetch_add(1);
        ++guarded;
        writersInside.fetch_sub(1);
        lock.ReleaseExclusive();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(guarded, int64_t(kWriters) * kRounds);
  EXPECT_EQ(readsSeen.load(), int64_t(kReaders) * kRounds);
  EXPECT_EQ(lock.State(), 0u);
}
