/*
 * Tests values that are created on first use and destroyed by the cleanup pass, along with the
 * startup clock used as one such value. GetOrCreate allocates a block, hands it to a construct
 * callback and marks the node done, so the shared init and cleanup list can find it later.
 * Creation can come from a direct call, from racing threads or from the init pass itself. Tests
 * that run no cleanup pass destroy the value by hand.
 */
#include "Runtime/Startup/LazyStatic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/Startup/TimeSinceStartup.h"

namespace {

std::atomic<int> gConstructions{0};
MemoryLabel gSeenLabel{0};

// Builds the value in the block it is given and does not allocate. The counter is atomic so that a
// second construction on another thread would still be counted; the label is plain because only
// one construction is expected.
void* ConstructCounter(void* block, MemoryLabel label) {
  ++gConstructions;
  gSeenLabel = label;
  return new (block) uint64_t(42);
}

class LazyStaticTest : public ::testing::Test {
 protected:
  void SetUp() override { gConstructions = 0; }
  InitCleanupList list_;
};

TEST_F(LazyStaticTest, CreatesOnceWithItsLabel) {
  LazyStatic lazy(MemoryLabel{10}, 0, nullptr, LazyStatic::DestroyLazyValue, list_);
  EXPECT_EQ(lazy.value(), nullptr);
  void* first = lazy.GetOrCreate(sizeof(uint64_t), ConstructCounter);
  void* second = lazy.GetOrCreate(sizeof(uint64_t), ConstructCounter);
  EXPECT_EQ(first, second);
  // The block must be 16-byte aligned even though a uint64_t needs only 8.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(*static_cast<uint64_t*>(first), 42u);
  EXPECT_EQ(gConstructions, 1);
  EXPECT_EQ(gSeenLabel, MemoryLabel{10});
  // Creation alone sets the flag, without an init pass.
  EXPECT_TRUE(lazy.node().done);
  LazyStatic::DestroyLazyValue(&lazy);
}

TEST_F(LazyStaticTest, ConcurrentFirstUseCreatesOneValue) {
  LazyStatic lazy(MemoryLabel{10}, 0, nullptr, LazyStatic::DestroyLazyValue, list_);
  std::atomic<bool> go{false};
  // Sized up front, so each thread writes its own element and the vector does not move while they
  // run.
  std::vector<void*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = lazy.GetOrCreate(sizeof(uint64_t), ConstructCounter);
    });
  }
  // Releases the waiting threads together, which makes it likely that several reach the first use
  // at once.
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(gConstructions, 1);
  for (void* value : seen) EXPECT_EQ(value, seen[0]);
  LazyStatic::DestroyLazyValue(&lazy);
}

TEST_F(LazyStaticTest, CreatedAfterTheInitPassIsStillCleanedUp) {
  LazyStatic used(MemoryLabel{10}, 0, nullptr, LazyStatic::DestroyLazyValue, list_);
  LazyStatic unused(MemoryLabel{78}, 0, nullptr, LazyStatic::DestroyLazyValue, list_);
  // Neither object has an init callback, so this pass creates no value.
  list_.RunInitPass();
  used.GetOrCreate(sizeof(uint64_t), ConstructCounter);
  list_.RunCleanupPass();
  EXPECT_EQ(used.value(), nullptr);
  EXPECT_FALSE(used.node().done);
  // An object that was never used has no value to destroy, and cleanup must accept that.
  EXPECT_EQ(unused.value(), nullptr);
  EXPECT_EQ(gConstructions, 1);
}

void* ConstructStartTime(void* block, MemoryLabel) { return new (block) double(GetTimeSinceStartup()); }
void CreateStartTime(void* lazy) {
  // The init callback's user data is the LazyStatic itself, so the cast leads back to the object
  // being set up.
  static_cast<LazyStatic*>(lazy)->GetOrCreate(sizeof(double), ConstructStartTime);
}

TEST_F(LazyStaticTest, InitCallbackCreatesDuringTheInitPass) {
  LazyStatic lazy(MemoryLabel{10}, 0, CreateStartTime, LazyStatic::DestroyLazyValue, list_);
  const double before = GetTimeSinceStartup();
  list_.RunInitPass();
  ASSERT_NE(lazy.value(), nullptr);
  // The value was read from the clock inside the pass, so it cannot be earlier than the reading
  // taken before it.
  EXPECT_GE(*static_cast<double*>(lazy.value()), before);
  list_.RunCleanupPass();
  EXPECT_EQ(lazy.value(), nullptr);
}

TEST(TimeSinceStartup, StartsSmallAndNeverDecreases) {
  double previous = GetTimeSinceStartup();
  EXPECT_GE(previous, 0.0);
  // A clock counted from a fixed date instead of from startup would exceed this bound.
  EXPECT_LT(previous, 3600.0);
  for (int i = 0; i < 1000; ++i) {
    const double now = GetTimeSinceStartup();
    // Equal readings are allowed, since calls can follow each other faster than the clock ticks.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
