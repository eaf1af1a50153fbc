/*
 * Checks that signals and waits pair off, first with eight waiting and eight signalling threads,
 * then on a single thread. Signals without a waiter are kept as a count, which is cut back once it
 * passes a limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/VirtualFileSystem/Semaphore.h"

TEST(Semaphore, EverySignalReleasesExactlyOneWait) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  Semaphore semaphore;
  std::atomic<int> consumed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        semaphore.Wait();
        consumed.fetch_add(1);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) semaphore.Signal();
    });
  }
  // Returns only if no signal was lost; a waiter short of one would block for good.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(consumed.load(), kThreads * kRounds);
  EXPECT_EQ(semaphore.Count(), 0);
}

TEST(Semaphore, SignalsWithoutWaitersAreKeptForLaterWaits) {
  Semaphore semaphore;
  semaphore.Signal();
  semaphore.Signal();
  semaphore.Wait();
  semaphore.Wait();
  EXPECT_EQ(semaphore.Count(), 0);
}

TEST(Semaphore, UnconsumedCountIsFoldedBackPastTheLimit) {
  Semaphore semaphore;
  for (int i = 0; i < 131071; ++i) semaphore.Signal();
  EXPECT_EQ(semaphore.Count(), 131071);
  // The 131072nd signal does not raise the count but drops it to 65535.
  semaphore.Signal();
  EXPECT_EQ(semaphore.Count(), 65535);
}
