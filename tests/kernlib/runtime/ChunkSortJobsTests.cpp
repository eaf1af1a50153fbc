/*
 * Checks the chunk sort job, the merge job and the introsort routines against std::sort. MakeKeys
 * builds a key sequence, SortAndMerge wraps it in a ChunkSortData, runs the sort job over chunk
 * indexes and then the merge job once, and the test compares the keys in place. The order matters,
 * because the merge takes each chunk as already sorted. Some tests also read the host's allocation
 * log to pin down which buffers the merge takes and when it gives them back. The last group calls
 * the introsort and heap sort functions directly, whose bounds are inclusive.
 */
#include "kernlib/runtime/ChunkSortJobs.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernlib/runtime/IntroSort.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

enum class Pattern { Random, Sorted, Reversed, AllEqual, FewDistinct, MedianOfThreeKiller };

// The tests loop over this array, so a new enumerator is exercised only once it is listed here and
// handled in MakeKeys.
const Pattern kPatterns[] = {Pattern::Random,   Pattern::Sorted,      Pattern::Reversed,
                             Pattern::AllEqual, Pattern::FewDistinct, Pattern::MedianOfThreeKiller};

// Keys of the given pattern; the killer sequence defeats a pivot taken as the
// median of first, middle and last key, sending plain quicksort quadratic.
template <typename Key>
std::vector<Key> MakeKeys(Pattern pattern, int32_t count, uint32_t seed) {
  // The seed alone decides the random keys, so a failing combination can be repeated exactly.
  std::mt19937_64 random(seed);
  std::vector<Key> keys(count);
  for (int32_t i = 0; i < count; ++i) {
    switch (pattern) {
      case Pattern::Random: keys[i] = static_cast<Key>(random()); break;
      // Centring on zero gives negative keys to the signed kernel. As uint64_t they wrap: count 4
      // yields 2^64-2, 2^64-1, 0, 1, so the unsigned sequence is two ascending runs and not a
      // sorted one.
      case Pattern::Sorted: keys[i] = static_cast<Key>(i - count / 2); break;
      case Pattern::Reversed: keys[i] = static_cast<Key>(count / 2 - i); break;
      case Pattern::AllEqual: keys[i] = static_cast<Key>(-7); break;
      // Values run from -1 to 2; for unsigned keys the -1 wraps to the largest key.
      case Pattern::FewDistinct: keys[i] = static_cast<Key>(random() % 4) - 1; break;
      case Pattern::MedianOfThreeKiller: break;
    }
  }
  // The loop fills both halves at once. Count 8 gives 1 5 3 7 2 4 6 8: the front half alternates
  // small and large keys, the back half holds the even ones.
  if (pattern == Pattern::MedianOfThreeKiller) {
    const int32_t half = count / 2;
    for (int32_t i = 1; i <= half; ++i) {
      keys[i - 1] = static_cast<Key>(i % 2 ? i : half + i - 1);
      keys[half + i - 1] = static_cast<Key>(2 * i);
    }
    // An odd count leaves the last slot outside both halves; it gets the largest key.
    if (count % 2) keys[count - 1] = static_cast<Key>(count);
  }
  return keys;
}

template <typename Key>
struct Kernels {
  static JobFunction Sort() {
    // The key width alone selects the kernel: four bytes means int32_t, anything else goes to the
    // uint64_t job.
    return reinterpret_cast<JobFunction>(sizeof(Key) == 4 ? &ChunkSortInt32Job
                                                          : &ChunkSortUInt64Job);
  }
  static JobFunction Merge() {
    return reinterpret_cast<JobFunction>(sizeof(Key) == 4 ? &ChunkMergeInt32Job
                                                          : &ChunkMergeUInt64Job);
  }
};

// Chunk sort over `jobLength` indexes, then the merge, as the engine runs them.
template <typename Key>
void SortAndMerge(std::vector<Key>& keys, int32_t chunkLength, int32_t jobLength, int32_t threads,
                  uint32_t shuffleSeed = 0) {
  ChunkSortData data{};
  data.keys = keys.data();
  data.total = static_cast<int32_t>(keys.size());
  data.chunkLength = chunkLength;
  RangeShape shape;
  shape.shuffleSeed = shuffleSeed;
  JobRunner::RunParallel(Kernels<Key>::Sort(), &data, sizeof(data), jobLength, shape, threads);
  JobRunner::RunSingle(Kernels<Key>::Merge(), &data);
}

int32_t ChunkCount(int32_t total, int32_t chunkLength) {
  // The sum is formed in 64 bits so that a large chunk length cannot overflow it. It rounds up:
  // 100 keys in chunks of 30 give 129 / 30 = 4, and no keys give 0.
  return static_cast<int32_t>((int64_t{total} + chunkLength - 1) / chunkLength);
}

using KERNLIB_SUITE(ChunkSort) = KernelTest;

template <typename Key>
void ExpectSortAndMergeMatchStdSort(int32_t threads) {
  const int32_t totals[] = {0, 1, 2, 3, 4, 16, 17, 18, 100, 1000, 4097};
  const int32_t chunkLengths[] = {1, 2, 3, 16, 17, 64, 1000, 5000};
  for (Pattern pattern : kPatterns) {
    for (int32_t total : totals) {
      for (int32_t chunkLength : chunkLengths) {
        std::vector<Key> keys = MakeKeys<Key>(pattern, total, total * 31 + chunkLength);
        std::vector<Key> expected = keys;
        std::sort(expected.begin(), expected.end());
        // Two indexes more than there are chunks, so the sort job must also cope with indexes that
        // start past the last key, even when there are no keys at all. The total doubles as the
        // shuffle seed.
        SortAndMerge(keys, chunkLength, ChunkCount(total, chunkLength) + 2, threads, total);
        ASSERT_EQ(keys, expected) << "pattern " << static_cast<int>(pattern) << " total "
                                  << total << " chunk " << chunkLength;
      }
    }
  }
}

TEST_F(KERNLIB_SUITE(ChunkSort), SortAndMergeEqualStdSortInt32) {
  ExpectSortAndMergeMatchStdSort<int32_t>(3);
}

TEST_F(KERNLIB_SUITE(ChunkSort), SortAndMergeEqualStdSortUInt64) {
  ExpectSortAndMergeMatchStdSort<uint64_t>(3);
}

// Neither total is a multiple of its chunk length: 200000 keys make 48 full chunks and one of
// 3392, and 100001 keys make 100 full chunks and one holding a single key.
TEST_F(KERNLIB_SUITE(ChunkSort), FifteenJobThreadsWithShuffledRanges) {
  for (Pattern pattern : kPatterns) {
    std::vector<int32_t> keys32 = MakeKeys<int32_t>(pattern, 200000, 5);
    std::vector<int32_t> expected32 = keys32;
    std::sort(expected32.begin(), expected32.end());
    SortAndMerge(keys32, 4096, ChunkCount(200000, 4096), 15, 77);
    EXPECT_EQ(keys32, expected32) << static_cast<int>(pattern);

    std::vector<uint64_t> keys64 = MakeKeys<uint64_t>(pattern, 100001, 6);
    std::vector<uint64_t> expected64 = keys64;
    std::sort(expected64.begin(), expected64.end());
    SortAndMerge(keys64, 1000, ChunkCount(100001, 1000), 15, 78);
    EXPECT_EQ(keys64, expected64) << static_cast<int>(pattern);
  }
}

TEST_F(KERNLIB_SUITE(ChunkSort), SortsEachChunkInPlaceOnly) {
  std::vector<int32_t> keys = {5, 4, 3, 2, 1, 9, 8, 7};
  ChunkSortData data{};
  data.keys = keys.data();
  data.total = 8;
  data.chunkLength = 3;
  // No merge follows, so the result shows the chunks alone: {5,4,3}, {2,1,9} and the short {8,7}
  // are each sorted where they lie. Indexes 3 and 4 would start at 9 and 12, past the eight keys,
  // and must touch nothing.
  JobRunner::RunParallel(Kernels<int32_t>::Sort(), &data, sizeof(data), 5, RangeShape{}, 2);
  EXPECT_EQ(keys, (std::vector<int32_t>{3, 4, 5, 1, 2, 9, 7, 8}));
}

TEST_F(KERNLIB_SUITE(ChunkSort), UInt64KeysCompareUnsigned) {
  // Two keys have the top bit set. A signed comparison would read them as negative and put them
  // first.
  std::vector<uint64_t> keys = {~0ull, 1, 0x8000000000000000ull, 0, 7};
  SortAndMerge(keys, 2, 3, 1);
  EXPECT_EQ(keys, (std::vector<uint64_t>{0, 1, 7, 0x8000000000000000ull, ~0ull}));
}

TEST_F(KERNLIB_SUITE(ChunkSort), ChunkLengthOfZeroOrLessDoesNothing) {
  for (int32_t chunkLength : {0, -1, INT32_MIN}) {
    std::vector<int32_t> keys = {3, 1, 2};
    SortAndMerge(keys, chunkLength, 4, 2);
    EXPECT_EQ(keys, (std::vector<int32_t>{3, 1, 2}));
  }
  // The merge must give up before it asks for its output buffer, not just leave the keys alone.
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
}

TEST_F(KERNLIB_SUITE(ChunkSort), HugeChunkLengthsDoNotWrapChunkOffsets) {
  // Job indexes past the end start at multiples of 2^30 keys; in 32 bits
  // they would wrap back into the keys.
  std::vector<int32_t> keys = MakeKeys<int32_t>(Pattern::Random, 100, 3);
  std::vector<int32_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  // One chunk covers all 100 keys. Index 4 starts at 4 * 2^30 = 2^32, which is 0 in 32 bits, so a
  // wrapped offset would sort the first chunk again while another thread may be working on it.
  SortAndMerge(keys, 0x40000000, 8, 4);
  EXPECT_EQ(keys, expected);
}

TEST_F(KERNLIB_SUITE(ChunkSort), MergeFreesItsOutputBufferAfterTheCopy) {
  std::vector<uint64_t> keys = MakeKeys<uint64_t>(Pattern::Random, 100, 9);
  std::vector<uint64_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  SortAndMerge(keys, 30, 4, 1);
  EXPECT_EQ(keys, expected);
  const auto log = host.AllocationLog();
  // Only the output buffer shows up, 100 keys of 8 bytes; with four chunks the merge state needs
  // no heap block.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].function, EngineHost::AllocationFunction::MallocTracked);
  EXPECT_EQ(log[0].size, 800);
  EXPECT_EQ(log[0].alignment, 64);
  EXPECT_EQ(log[0].allocator, 2u);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[1].pointer, log[0].pointer);
  EXPECT_EQ(log[1].allocator, 2u);
}

TEST_F(KERNLIB_SUITE(ChunkSort), ManyChunksKeepTheMergeStateOnTheHeap) {
  const int32_t total = 100000;
  std::vector<int32_t> keys = MakeKeys<int32_t>(Pattern::Random, total, 11);
  std::vector<int32_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  // Chunks of one key are sorted from the start, so the merge of 100000 runs does all the work.
  SortAndMerge(keys, 1, total, 4);
  EXPECT_EQ(keys, expected);
  // Output buffer and merge state, each allocated and freed.
  const auto log = host.AllocationLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::MallocTracked);
  // The state grows with the number of chunks, at least eight bytes for each, and is released
  // before the output buffer.
  EXPECT_GE(log[1].size, int64_t{total} * 8);
  EXPECT_EQ(log[2].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[2].pointer, log[1].pointer);
}

using KERNLIB_SUITE(IntroSort) = KernelTest;

TEST_F(KERNLIB_SUITE(IntroSort), DepthBudgetIsTwiceTheFloorOfLog2) {
  // For 1000 the floor of log2 is 9, so the budget is 18; 16 and 17 share 8 because the logarithm
  // is rounded down.
  const std::pair<int32_t, int32_t> cases[] = {{1, 0}, {2, 2}, {3, 2}, {16, 8}, {17, 8},
                                               {1000, 18}, {1 << 20, 40}, {INT32_MAX, 60}};
  for (const auto& [count, budget] : cases) EXPECT_EQ(IntroSortDepthBudget(count), budget) << count;
}

TEST_F(KERNLIB_SUITE(IntroSort), SpentBudgetAndSmallRangesStillSort) {
  for (Pattern pattern : kPatterns) {
    for (int32_t count : {2, 3, 4, 16, 17, 500}) {
      for (int32_t depth : {0, 1, 3}) {
        std::vector<int32_t> keys = MakeKeys<int32_t>(pattern, count + 2, count);
        std::vector<int32_t> expected = keys;
        // One key on either side stays out of the sorted range. IntroSortInt32 gets the inclusive
        // bounds 1 and count, so a write beyond either end changes a guard key and fails the
        // comparison.
        std::sort(expected.begin() + 1, expected.end() - 1);
        IntroSortInt32(keys.data(), 1, count, depth);
        ASSERT_EQ(keys, expected) << count << " " << depth;
      }
    }
  }
}

TEST_F(KERNLIB_SUITE(IntroSort), HeapSortSortsAscending) {
  std::vector<uint64_t> keys = MakeKeys<uint64_t>(Pattern::Random, 1001, 4);
  std::vector<uint64_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  // The upper bound is the index of the last key, not the count.
  HeapSortUInt64(keys.data(), 0, 1000);
  EXPECT_EQ(keys, expected);
}

}  // namespace
KERNLIB_ISA_END
