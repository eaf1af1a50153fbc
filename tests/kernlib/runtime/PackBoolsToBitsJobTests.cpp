/*
 * Runs the job that packs byte flags into 64-bit words and compares the words with ones worked out
 * in the test. Pack wires the flags and a private copy of the words into the job data, runs the
 * job over the given range shape and thread count, and returns the copy.
 */
#include "kernlib/runtime/PackBoolsToBitsJob.h"

#include <cstdint>
#include <random>
#include <vector>

#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

const JobFunction kPackBools = reinterpret_cast<JobFunction>(&PackBoolsToBitsJob);

std::vector<uint64_t> Pack(const std::vector<uint8_t>& flags, std::vector<uint64_t> words,
                           const RangeShape& shape, int32_t threads) {
  PackBoolsData data{};
  data.flags = flags.data();
  data.words = words.data();
  JobRunner::RunParallel(kPackBools, &data, sizeof(data), static_cast<int32_t>(flags.size()),
                         shape, threads);
  return words;
}

using KERNLIB_SUITE(PackBoolsToBits) = KernelTest;

TEST_F(KERNLIB_SUITE(PackBoolsToBits), SixtyFourFlagsFromItem128FillWord2) {
  std::vector<uint8_t> flags(256, 0);
  // 128 has its low bit clear, so the job must test for nonzero and not just look at bit 0.
  for (int i = 128; i < 192; ++i) flags[i] = static_cast<uint8_t>(i);  // 128..191, none zero
  RangeShape shape;
  shape.batchSize = 64;
  shape.within64ItemBlocks = true;
  const std::vector<uint64_t> words = Pack(flags, std::vector<uint64_t>(4, 0), shape, 2);
  EXPECT_EQ(words, (std::vector<uint64_t>{0, 0, ~0ull, 0}));
}

TEST_F(KERNLIB_SUITE(PackBoolsToBits), EveryItemLandsInBitIMod64OfWordIDiv64) {
  // Within the engine's 64-item blocks and, outside that contract, in ranges
  // that straddle words; words start with bits that must survive.
  std::mt19937 random(7);
  std::vector<uint8_t> flags(1000);
  for (uint8_t& f : flags) f = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0;
  // 1000 flags need 16 words. The preset bits show that the job adds to a word instead of
  // replacing it: 0x10 in word 15 belongs to item 15 * 64 + 4 = 964.
  const std::vector<uint64_t> initial = {0x8000000000000001ull, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0x10};
  std::vector<uint64_t> expected = initial;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) expected[i / 64] |= uint64_t{1} << (i % 64);
  }
  // In batches of 7, items 63 to 69 cross from word 0 to word 1, so two threads can update one
  // word and no bit may get lost.
  const RangeShape shapes[] = {{64, true, false, 0}, {64, true, false, 3}, {7, false, false, 5},
                               {100, false, false, 0}, {1000, false, false, 0}};
  for (const RangeShape& shape : shapes) {
    for (int32_t threads : {1, 15}) {
      EXPECT_EQ(Pack(flags, initial, shape, threads), expected)
          << shape.batchSize << " " << threads;
    }
  }
}

}  // namespace
KERNLIB_ISA_END
