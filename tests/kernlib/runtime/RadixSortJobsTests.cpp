/*
 * Runs the histogram, prefix, chunk-offset and scatter jobs through the parallel job runner and
 * checks them against the standard sorts or values worked out in the test. RadixSort chains the
 * four jobs once per pass and shares one counts table, one offsets table and one group array among
 * the passes. Nothing in its loop clears the counts or the finisher, so each prefix job must leave
 * them at 0 for the next pass. The other tests give one job a small input, so that single bins and
 * offsets can be checked.
 */
#include "kernlib/runtime/RadixSortJobs.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/AddChunkOffsetsJob.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

// The engine's radix pipeline over `keys` (32- or 64-bit): for each pass,
// histogram, prefix, group offsets, scatter. Checks after each prefix pass
// that the counts and the finisher counter are back to 0.
template <typename Key>
void RadixSort(std::vector<Key>& keys, int32_t chunkLength, int32_t passes, int32_t signedPass,
               int32_t threads, bool useB) {
  const int32_t total = static_cast<int32_t>(keys.size());
  // Rounds up so that a partial last chunk gets a row of bins too: 1000 keys in chunks of 256 give
  // 1255 / 256 = 4 chunks.
  const int32_t chunks = (total + chunkLength - 1) / chunkLength;
  std::vector<int32_t> counts(kRadixBins * static_cast<size_t>(chunks), 0);
  std::vector<int32_t> offsets(counts.size(), -1);
  std::vector<int32_t> groups(kRadixGroups, -1);
  int32_t finisher = 0;
  std::vector<Key> scratch(keys.size());

  RangeShape shape;
  shape.shuffleSeed = 1234;
  for (int32_t pass = 0; pass < passes; ++pass) {
    RadixPassData histogram{};
    histogram.pass = pass;
    histogram.chunkLength = chunkLength;
    histogram.wideKeys = sizeof(Key) == 8;
    histogram.source = keys.data();
    histogram.total = total;
    histogram.bins = counts.data();
    JobRunner::RunParallel(AsJob(useB ? &RadixHistogramJobB : &RadixHistogramJobA), &histogram,
                           sizeof(histogram), chunks, shape, threads);

    RadixPrefixData prefix{};
    prefix.pass = pass;
    prefix.chunkCount = chunks;
    prefix.signedPass = signedPass;
    prefix.finisherCounter = &finisher;
    prefix.groupValues = groups.data();
    prefix.counts = counts.data();
    prefix.offsets = offsets.data();
    JobRunner::RunParallel(AsJob(useB ? &RadixPrefixJobB : &RadixPrefixJobA), &prefix,
                           sizeof(prefix), kRadixGroups, shape, threads);
    // A count left over here would be added to the next pass. ASSERT leaves only this helper, so
    // the caller still goes on to its own comparison.
    ASSERT_EQ(finisher, 0) << "pass " << pass;
    ASSERT_TRUE(std::all_of(counts.begin(), counts.end(), [](int32_t c) { return c == 0; }))
        << "pass " << pass;

    // The prefix job leaves offsets relative to their group; this step adds each group's start,
    // which the scatter needs for final positions.
    AddChunkOffsetsData add{};
    add.rowCount = chunks;
    add.groupOffsets = reinterpret_cast<const uint32_t*>(groups.data());
    add.table = offsets.data();
    JobRunner::RunParallel(AsJob(&AddChunkOffsetsJob), &add, sizeof(add), kRadixGroups, shape,
                           threads);

    RadixPassData scatter = histogram;
    // The scatter takes the same struct as the histogram, but its bins are now the offsets, not
    // the counts. The source must still be the unsorted keys.
    scatter.bins = offsets.data();
    scatter.destination = scratch.data();
    JobRunner::RunParallel(AsJob(useB ? &RadixScatterJobB : &RadixScatterJobA), &scatter,
                           sizeof(scatter), chunks, shape, threads);
    // After the swap the result of the pass is in keys, whether the number of passes is odd or
    // even. The buffers change places, so the job data must take its pointers anew in each pass.
    keys.swap(scratch);
  }
}

// About half of the words keep only the low four bits of bytes 0 and 1 and have bytes 2 and 3 at
// zero.
std::vector<uint64_t> RandomWords(size_t count, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint64_t> words(count);
  // Few distinct low bytes give long runs of equal bins.
  for (uint64_t& w : words) w = random() & (random() % 2 ? ~0ull : 0xFFFFFFFF00000F0Full);
  return words;
}

using KERNLIB_SUITE(RadixSort) = KernelTest;

// Pass 3 sorts the byte with the sign bit, so top bytes 0x80 to 0xFF must come before 0x00 to
// 0x7F: -1 has top byte 0xFF and still sorts before 0.
TEST_F(KERNLIB_SUITE(RadixSort), SignedFourPassSortOfInt32KeysEqualsStdSort) {
  const int32_t sizes[] = {1, 2, 255, 1000, 50000};
  const int32_t chunkLengths[] = {1, 7, 256, 4096, 100000};
  const int32_t threads[] = {1, 4, 15};
  for (int32_t size : sizes) {
    for (int32_t chunkLength : chunkLengths) {
      // Each chunk costs a whole row of bins. This skips 50000 keys in chunks of 1 or 7 (7142
      // chunks) but keeps 1000 chunks of one key.
      if (size / chunkLength > 2000) continue;
      for (int32_t t : threads) {
        const std::vector<uint64_t> words = RandomWords(size, size + chunkLength);
        std::vector<uint32_t> keys(words.begin(), words.end());
        std::vector<int32_t> expected(keys.begin(), keys.end());
        std::sort(expected.begin(), expected.end());
        // Of the three thread counts only 4 is even, so the B jobs run with 4 threads and the A
        // jobs with 1 and 15.
        RadixSort(keys, chunkLength, 4, 3, t, t % 2 == 0);
        ASSERT_EQ(std::vector<int32_t>(keys.begin(), keys.end()), expected)
            << size << " " << chunkLength << " " << t;
      }
    }
  }
}

TEST_F(KERNLIB_SUITE(RadixSort), SignedPassThatNeverOccursSortsUnsigned) {
  const std::vector<uint64_t> words = RandomWords(10000, 3);
  std::vector<uint32_t> keys(words.begin(), words.end());
  std::vector<uint32_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  // The passes run from 0 to 3, so a signed pass of 9 matches none of them.
  RadixSort(keys, 1000, 4, 9, 4, false);
  EXPECT_EQ(keys, expected);
}

TEST_F(KERNLIB_SUITE(RadixSort), PassesAreStableOn64BitKeys) {
  // Four passes with the signed top byte on pass 3 order 64-bit keys by the
  // signed value of their low 32 bits, keeping the input order of ties.
  std::vector<uint64_t> keys = RandomWords(30000, 4);
  // The low half becomes one of five values from -2 to 2, so most keys tie. From 0 to 2 the upper
  // half stays as drawn and shows the order of tied keys.
  for (uint64_t& key : keys) key = (key & 0xFFFFFFFF00000000ull) | ((key >> 40) % 5 - 2);
  std::vector<uint64_t> expected = keys;
  std::stable_sort(expected.begin(), expected.end(), [](uint64_t a, uint64_t b) {
    return static_cast<int32_t>(a) < static_cast<int32_t>(b);
  });
  RadixSort(keys, 3000, 4, 3, 15, true);
  EXPECT_EQ(keys, expected);

  std::vector<uint64_t> full = RandomWords(30000, 5);
  std::vector<uint64_t> sorted = full;
  std::sort(sorted.begin(), sorted.end());
  // Eight passes cover all 64 bits, and -1 matches no pass, so the order is unsigned.
  RadixSort(full, 2048, 8, -1, 8, false);
  EXPECT_EQ(full, sorted);
}

TEST_F(KERNLIB_SUITE(RadixSort), HistogramMasksTheByteShiftToTheKeyWidth) {
  // Pass 4 of a 32-bit key counts byte 0 (32 & 24 = 0); pass 9 of a 64-bit
  // key counts byte 1 (72 & 56 = 8), and so does a pass whose 8p does not fit
  // 32 bits.
  const uint64_t keys64[] = {0x0201, 0x0202};
  const uint32_t keys32[] = {0x0201, 0x0202};
  // 8 * 0x20000001 is 0x100000008; its low 32 bits are 8, the same shift that pass 9 gives after
  // masking.
  for (const int32_t widePass : {9, 0x20000001}) {
    SCOPED_TRACE(widePass);
    for (bool wide : {false, true}) {
      std::vector<int32_t> bins(256, 0);
      RadixPassData data{};
      data.pass = wide ? widePass : 4;
      data.chunkLength = 2;
      data.wideKeys = wide;
      data.source = wide ? static_cast<const void*>(keys64) : keys32;
      data.total = 2;
      data.bins = bins.data();
      JobRunner::RunParallel(AsJob(&RadixHistogramJobA), &data, sizeof(data), 1, RangeShape{}, 1);
      if (wide) {
        // Byte 1 is 2 in both keys. Counting byte 0 by mistake would put one key each in bins 1
        // and 2.
        EXPECT_EQ(bins[2], 2);
      } else {
        EXPECT_EQ(bins[1], 1);
        EXPECT_EQ(bins[2], 1);
      }
    }
  }
}

TEST_F(KERNLIB_SUITE(RadixSort), PrefixGivesGroupOffsetsInSignedOrderOnTheSignedPass) {
  // One chunk with one key in every bin: each group totals 16.
  std::vector<int32_t> counts(256, 1);
  std::vector<int32_t> offsets(256, -1);
  for (int32_t signedPass : {2, 0}) {
    // The prefix job zeroes the counts, so the second round needs them filled again.
    std::fill(counts.begin(), counts.end(), 1);
    std::vector<int32_t> groups(16, -1);
    int32_t finisher = 0;
    RadixPrefixData data{};
    data.pass = 2;
    data.chunkCount = 1;
    data.signedPass = signedPass;
    data.finisherCounter = &finisher;
    data.groupValues = groups.data();
    data.counts = counts.data();
    data.offsets = offsets.data();
    JobRunner::RunParallel(AsJob(&RadixPrefixJobA), &data, sizeof(data), 16, RangeShape{}, 5);
    for (int32_t g = 0; g < 16; ++g) {
      // Groups 8 to 15 hold the bytes from 128 up, which are negative on the signed pass and come
      // first: group 8 starts at 0 and group 0 at 128.
      const int32_t rank = signedPass == 2 ? (g + 8) % 16 : g;
      EXPECT_EQ(groups[g], 16 * rank) << g;
      for (int32_t b = 0; b < 16; ++b) EXPECT_EQ(offsets[16 * g + b], b);
    }
    EXPECT_EQ(finisher, 0);
  }
}

using KERNLIB_SUITE(AddChunkOffsets) = KernelTest;

TEST_F(KERNLIB_SUITE(AddChunkOffsets), AddsEachGroupOffsetToItsColumnsInEveryRow) {
  const int32_t rows = 3;
  std::vector<int32_t> table(256 * rows);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int32_t>(i);
  std::vector<uint32_t> groupOffsets(16);
  for (uint32_t g = 0; g < 16; ++g) groupOffsets[g] = 1000 * g;
  // Adding this value wraps to subtracting 1: column 240 of row 0 goes from 240 to 239.
  groupOffsets[15] = 0xFFFFFFFFu;
  AddChunkOffsetsData data{};
  data.rowCount = rows;
  data.groupOffsets = groupOffsets.data();
  data.table = table.data();
  JobRunner::RunParallel(AsJob(&AddChunkOffsetsJob), &data, sizeof(data), 16, RangeShape{}, 4);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < 256; ++c) {
      const int32_t at = 256 * r + c;
      EXPECT_EQ(table[at], at + static_cast<int32_t>(groupOffsets[c / 16])) << r << " " << c;
    }
  }
}

TEST_F(KERNLIB_SUITE(AddChunkOffsets), GroupsPastTheSixteenOfARowAddNothing) {
  const int32_t rows = 2;
  std::vector<int32_t> table(256 * rows, 5);
  std::vector<uint32_t> groupOffsets(20);
  for (uint32_t g = 0; g < 20; ++g) groupOffsets[g] = 1 + g;
  AddChunkOffsetsData data{};
  data.rowCount = rows;
  data.groupOffsets = groupOffsets.data();
  data.table = table.data();
  JobRunner::RunParallel(AsJob(&AddChunkOffsetsJob), &data, sizeof(data), 20, RangeShape{}, 4);
  // Cell 256 opens row 1 and must be 5 + 1 + 0 = 6. If group 16 ran on into the next row, its 17
  // would land there as well.
  for (int32_t at = 0; at < 256 * rows; ++at) EXPECT_EQ(table[at], 5 + 1 + (at % 256) / 16) << at;
}

}  // namespace
KERNLIB_ISA_END
