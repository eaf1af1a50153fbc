/*
 * Checks a pool that takes memory in bubbles and splits them into blocks of equal size. The tests
 * cover growth by a further bubble, reuse of freed blocks, refusal of oversized requests, and
 * blocks larger than a bubble.
 */
#include "Modules/NativeKernel/Utilities/MemoryPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "tests/support/StdoutCapture.h"

namespace {

using ::testing::HasSubstr;

TEST(MemoryPool, CarvesBubblesIntoBlocksAndReusesFreedOnes) {
  MemoryPool pool(64, 4096, kMemGeneral);
  EXPECT_EQ(pool.blocks_per_bubble(), 64);
  std::set<void*> blocks;
  // A bubble of 4096 bytes holds 64 blocks of 64, so the 65th allocation needs a second bubble.
  for (int i = 0; i < 65; ++i) {
    void* block = pool.Allocate(64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    blocks.insert(block);
  }
  EXPECT_EQ(blocks.size(), 65u);
  EXPECT_EQ(pool.bubble_count(), 2u);

  void* freed = *blocks.begin();
  pool.Deallocate(freed);
  // A request for 10 bytes still takes a whole block, and the freed one is used before a fresh
  // one.
  EXPECT_EQ(pool.Allocate(10), freed);
  EXPECT_EQ(pool.bubble_count(), 2u);
}

TEST(MemoryPool, RequestsPastTheRealBlockAreRefused) {
  const struct {
    int32_t blockSize;
    int32_t request;
    int32_t usable;
  } rows[] = {
      {64, 65, 64},
      // No whole block fits a bubble: the bubble is the block, whatever the
      // configured block size says.
      {8192, 4097, 4096},
  };
  for (const auto& row : rows) {
    MemoryPool pool(row.blockSize, 4096, kMemGeneral);
    // Must start before the allocation, whose message it collects.
    StdoutCapture capture;
    EXPECT_EQ(pool.Allocate(row.request), nullptr);
    EXPECT_THAT(capture.Finish(), HasSubstr("requested larger amount than block size! requested: " +
                                            std::to_string(row.request) + ", blocksize: " +
                                            std::to_string(row.usable)));
    EXPECT_NE(pool.Allocate(row.usable), nullptr);
  }
}

TEST(MemoryPool, BubbleWithoutWholeBlocksIsOneBlock) {
  MemoryPool pool(8192, 4096, kMemGeneral);
  // 4096 / 8192 rounds down to 0, so each allocation here uses up a bubble, even one of a single
  // byte.
  EXPECT_EQ(pool.blocks_per_bubble(), 0);
  void* first = pool.Allocate(4096);
  void* second = pool.Allocate(1);
  EXPECT_NE(first, second);
  EXPECT_EQ(pool.bubble_count(), 2u);
}

}  // namespace
