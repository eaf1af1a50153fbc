/*
 * Tests a lock that its owner may take again, through its three ways of waiting: spinning with a
 * monitor on the state word, spinning with pauses, and sleeping. FakeMonitor replaces the
 * processor's wait, so the spin tests are exact and need no timing. They first leave the lock held
 * through a thread that has ended, then let the fake release it at a chosen step. The last two
 * tests use real threads for sleeping and for mutual exclusion.
 */
#include "Modules/NativeKernel/Locks/ReentrantLock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Modules/NativeKernel/Locks/StateWordMonitor.h"

namespace {

// Stands in for MONITORX/MWAITX: records each wait and can act on the lock at
// the n-th arm or wait, as a releasing owner would.
class FakeMonitor final : public StateWordMonitor {
 public:
  void Arm(const std::atomic<uint32_t>* word) override {
    armed = word;
    // Counted before the comparison, so the first arm is number 1 and the default of -1 doesn't
    // match.
    if (++arms == releaseAtArm) onRelease();
  }
  void Wait(uint32_t tscCycles) override {
    waits.push_back(tscCycles);
    if (static_cast<int>(waits.size()) == releaseAtWait) onRelease();
  }

  const std::atomic<uint32_t>* armed = nullptr;
  int arms = 0;
  int releaseAtArm = -1;
  int releaseAtWait = -1;
  std::function<void()> onRelease;
  std::vector<uint32_t> waits;
};

// Leaves the lock held by a thread that has gone.
void HoldOnAnotherThread(ReentrantLock& lock) {
  std::thread([&] { lock.Acquire(); }).join();
}

TEST(ReentrantLock, RecursiveAcquireNeedsAsManyReleases) {
  ReentrantLock lock;
  lock.Acquire();
  lock.Acquire();
  // Counts the acquires beyond the first: 1 when held twice, 0 when held once.
  EXPECT_EQ(lock.count(), 1u);
  lock.Release();
  EXPECT_EQ(lock.state(), ReentrantLock::kHeld);
  EXPECT_EQ(lock.owner(), GetCurrentThreadId());
  EXPECT_EQ(lock.count(), 0u);
  lock.Release();
  EXPECT_EQ(lock.state(), ReentrantLock::kFree);
  EXPECT_EQ(lock.owner(), 0u);
}

TEST(ReentrantLock, MonitorSpinWaitsInChunksUntilTheBudgetIsSpent) {
  struct Case {
    uint32_t spins;
    std::vector<uint32_t> waits;
  };
  // The budget is 32 cycles a spin, handed out in waits of at most 2048: 200 spins are 6400
  // cycles, so three full waits and a rest of 256. 10 spins make one wait of 320, and 0 spins make
  // none.
  const Case cases[] = {{200, {2048, 2048, 2048, 256}}, {64, {2048}}, {10, {320}}, {0, {}}};
  for (const Case& c : cases) {
    ReentrantLock lock;
    HoldOnAnotherThread(lock);
    FakeMonitor monitor;
    EXPECT_FALSE(lock.TrySpinAcquire(c.spins, &monitor));
    EXPECT_EQ(monitor.waits, c.waits) << c.spins;
    EXPECT_EQ(lock.state(), ReentrantLock::kHeld);
    if (c.spins) {
      // Holds because the state word is at the very start of the lock; moving that member breaks
      // this check.
      EXPECT_EQ(monitor.armed, reinterpret_cast<const std::atomic<uint32_t>*>(&lock));
    }
  }
}

TEST(ReentrantLock, MonitorSpinTakesTheLockOnceTheWordChanges) {
  struct Case {
    int releaseAtArm;
    int releaseAtWait;
    size_t waitsMade;
  };
  // Released during the second wait: seen on the re-read after it. Released
  // at the third arm: seen before waiting again.
  const Case cases[] = {{-1, 2, 2}, {3, -1, 2}};
  for (const Case& c : cases) {
    ReentrantLock lock;
    HoldOnAnotherThread(lock);
    FakeMonitor monitor;
    monitor.releaseAtArm = c.releaseAtArm;
    monitor.releaseAtWait = c.releaseAtWait;
    // Runs on the testing thread, while the thread that acquired the lock is gone, so it needs a
    // Release that also frees the lock for a caller who isn't the owner.
    monitor.onRelease = [&] { lock.Release(); };
    EXPECT_TRUE(lock.TrySpinAcquire(200, &monitor));
    EXPECT_EQ(monitor.waits.size(), c.waitsMade);
    EXPECT_EQ(lock.owner(), GetCurrentThreadId());
    lock.Release();
    EXPECT_EQ(lock.state(), ReentrantLock::kFree);
  }
}

TEST(ReentrantLock, PauseSpinGivesUpOnAHeldLock) {
  ReentrantLock lock;
  HoldOnAnotherThread(lock);
  // A null monitor selects the spin with pauses.
  EXPECT_FALSE(lock.TrySpinAcquire(50, nullptr));
  EXPECT_EQ(lock.state(), ReentrantLock::kHeld);
}

TEST(ReentrantLock, WaiterSleepsUntilTheLastRelease) {
  ReentrantLock lock;
  lock.Acquire();
  lock.Acquire();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    lock.Acquire();
    acquired = true;
    lock.Release();
  });
  // The waiter marks the word before it sleeps.
  while (lock.state() != ReentrantLock::kHeldWithWaiters) SwitchToThread();
  // Undoes only the nested acquire. The lock is still held, so the waiter can't have got it and
  // the mark for waiters must stay.
  lock.Release();
  EXPECT_FALSE(acquired);
  EXPECT_EQ(lock.state(), ReentrantLock::kHeldWithWaiters);
  lock.Release();
  // Joined before the checks, because the waiter's own release is what leaves the word free.
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(lock.state(), ReentrantLock::kFree);
  EXPECT_EQ(lock.owner(), 0u);
}

TEST(ReentrantLock, EightThreadsKeepAnExactCount) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  ReentrantLock lock;
  // Plain integers on purpose: the lock alone guards them, so a gap in mutual exclusion can show
  // as a total below 160000.
  uint64_t counter = 0;
  uint64_t nestedCounter = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        ReentrantLockScope outer(lock);
        ++counter;
        // About a third of the rounds nest, 53333 in all. Adding the thread's number shifts the
        // pattern between neighbouring threads.
        if ((i + t) % 3 == 0) {
          ReentrantLockScope inner(lock);
          ++nestedCounter;
        }
      }
    });
  }
  // Holds the threads back until they are all created, so that they compete for the lock from the
  // start.
  go = true;
  for (std::thread& thread : threads) thread.join();

  uint64_t expectedNested = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) expectedNested += (i + t) % 3 == 0;
  EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(nestedCounter, expectedNested);
  EXPECT_EQ(lock.state(), ReentrantLock::kFree);
  EXPECT_EQ(lock.owner(), 0u);
  EXPECT_EQ(lock.count(), 0u);
}

}  // namespace
