/*
 * Tests three jobs that work on 64-bit visibility words: gathering bits through an index table,
 * collecting bits that have been cleared, and listing newly selected slots. Each test fills its
 * inputs at random, works out the expected words and lists one bit at a time, then runs the job
 * under several work splits and compares. The two jobs that append share an output counter between
 * threads, so the order of their groups is left open and only the order inside a word's group is
 * checked. Expected results are computed before the run because the jobs change their words in
 * place.
 */
#include "kernlib/rendering/VisibilityBitJobs.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobRunner;
using korvo::test::RangeShape;

constexpr int32_t kThreads = 15;

uint64_t RandomWord(std::mt19937& random) { return uint64_t(random()) << 32 | random(); }

// The index must not be negative, so callers test for that first and rely on && to stop there.
// Index 70 is bit 6 of word 1.
bool Bit(const std::vector<uint64_t>& words, int64_t index) {
  return (words[index / 64] >> (index % 64) & 1) != 0;
}

// The engine's work splits: one range per 64-item block (what the jobs
// were written for), and short ranges in random order that share words.
struct Split {
  const char* what;
  RangeShape shape;
  int32_t threads;
};
// Gives five splits: whole blocks in order on one thread, whole blocks shuffled, and ranges of 1,
// 4 and 7 items. The first entry copies `blocks` before the seed is set, which keeps it at seed 0,
// the in-order case that other tests look for.
std::vector<Split> Splits(uint32_t seed) {
  RangeShape blocks;
  blocks.batchSize = 64;
  blocks.within64ItemBlocks = true;
  std::vector<Split> splits = {{"64-item blocks, one thread", blocks, 1}};
  blocks.shuffleSeed = seed;
  splits.push_back({"64-item blocks, 15 threads", blocks, kThreads});
  for (int32_t batch = 1; batch <= 7; batch += 3) {
    RangeShape small;
    small.batchSize = batch;
    small.shuffleSeed = seed + uint32_t(batch);
    splits.push_back({"short shuffled ranges, 15 threads", small, kThreads});
  }
  return splits;
}

// Checks that `output` holds exactly the values of `expectedGroups`, each
// group contiguous and in its order (groups in any order).
void ExpectGroupsInAnyOrder(const std::vector<int32_t>& output,
                            const std::vector<std::vector<int32_t>>& expectedGroups) {
  // Maps a value to its place in the output, so expected values have to be distinct. A value
  // written twice keeps only its last place here, but the size comparison at the end still catches
  // the extra entry.
  std::map<int32_t, size_t> position;
  for (size_t p = 0; p < output.size(); ++p) position[output[p]] = p;
  size_t total = 0;
  for (const auto& group : expectedGroups) {
    total += group.size();
    for (size_t k = 0; k < group.size(); ++k) {
      ASSERT_TRUE(position.count(group[k])) << "value " << group[k] << " missing";
      if (k > 0) {
        EXPECT_EQ(position[group[k]], position[group[0]] + k) << "group of " << group[0] << " split";
      }
    }
  }
  EXPECT_EQ(output.size(), total);
}

using KERNLIB_SUITE(GatherVisibilityBits) = KernelTest;

TEST_F(KERNLIB_SUITE(GatherVisibilityBits), EverySlotTakesItsSourceBitUnderEverySplit) {
  std::mt19937 random(5);
  for (int32_t slots : {1, 64, 200, 333}) {
    // Taken by value because the short splits are altered below.
    for (Split split : Splits(uint32_t(slots))) {
      // Short ranges share words, and the one that starts a block writes its
      // word whole: only in order, on one thread, does it come first.
      if (split.shape.batchSize < 64) {
        split.what = "short ranges in order, one thread";
        split.shape.shuffleSeed = 0;
        split.threads = 1;
      }
      SCOPED_TRACE(testing::Message() << split.what << ", " << slots << " slots, batch " << split.shape.batchSize);
      std::vector<uint64_t> source(20);
      for (uint64_t& word : source) word = RandomWord(random);
      std::vector<int32_t> index(slots);
      // Gives -40 to 1279, and 1279 is the last bit of the 20 source words.
      for (int32_t& i : index) i = int32_t(random() % (64 * 20 + 40)) - 40;  // some negative: no source bit
      std::vector<uint64_t> destination((slots + 63) / 64);
      // Random old contents show whether the job also clears bits; a job that only set them would
      // leave stale ones behind.
      for (uint64_t& word : destination) word = RandomWord(random);
      std::vector<uint64_t> expected = destination;
      for (int32_t s = 0; s < slots; ++s) {
        const bool on = index[s] >= 0 && Bit(source, index[s]);
        expected[s / 64] = (expected[s / 64] & ~(1ull << (s % 64))) | uint64_t(on) << (s % 64);
      }
      // The last block's range writes its word whole: no slot, no bit.
      if (slots % 64 != 0) expected.back() &= (1ull << (slots % 64)) - 1;
      GatherVisibilityBitsData data = {};
      data.sourceBits = source.data();
      data.sourceIndex = index.data();
      data.destination = destination.data();
      JobRunner::RunShared(AsJob(&GatherVisibilityBitsJob), &data, slots, split.shape,
                           split.threads);
      EXPECT_EQ(destination, expected);
    }
  }
}

TEST_F(KERNLIB_SUITE(GatherVisibilityBits), ALastBlockShorterThanAWordWritesTheWholeWord) {
  // Slot s takes source bit s: 0x17 in the second word's first six bits.
  std::vector<uint64_t> source = {0x5A, 0x17};
  std::vector<int32_t> index(70);
  for (int32_t s = 0; s < 70; ++s) index[s] = s;
  struct Case {
    const char* what;
    RangeShape shape;
  };
  // The three shapes reach the second word differently. 64 is not a multiple of 3, so short ranges
  // counted from 0 include [63, 66), which holds slots of both words.
  const Case cases[] = {{"[0, 64) and [64, 70)", RangeShape{64, true, false, 0}},
                        {"one range over both blocks", RangeShape{70, false, false, 0}},
                        {"short ranges in order", RangeShape{3, false, false, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All bits start set, so the 58 bits above slot 69 come out as 0 only if the second word is
    // written whole.
    std::vector<uint64_t> destination = {~0ull, ~0ull};
    GatherVisibilityBitsData data = {};
    data.sourceBits = source.data();
    data.sourceIndex = index.data();
    data.destination = destination.data();
    JobRunner::RunShared(AsJob(&GatherVisibilityBitsJob), &data, 70, c.shape, 1);
    EXPECT_EQ(destination[0], 0x5Au);
    EXPECT_EQ(destination[1], 0x17u);
  }
}

using KERNLIB_SUITE(CollectClearedBits) = KernelTest;

TEST_F(KERNLIB_SUITE(CollectClearedBits), ClearedBitsBelowTheCountAreCollectedAndTheWordsMoveOn) {
  std::mt19937 random(7);
  // Counts ending on, inside and before the words the job is given.
  const struct {
    int32_t bitCount;
    int32_t words;
  } cases[] = {{256, 4}, {200, 4}, {100, 5}, {0, 2}, {1, 1}, {64 * 9 + 63, 10}};
  for (const auto& c : cases) {
    for (const Split& split : Splits(uint32_t(c.words))) {
      // A work item here is a whole word, so even the shortest ranges never share one and any
      // split can run on any number of threads.
      for (int32_t threads : {1, kThreads}) {
        SCOPED_TRACE(testing::Message() << c.bitCount << " bits in " << c.words << " words, batch "
                                        << split.shape.batchSize << ", " << threads << " threads");
        std::vector<uint64_t> current(c.words), stored(c.words);
        for (uint64_t& word : current) word = RandomWord(random);
        for (uint64_t& word : stored) word = RandomWord(random);
        std::vector<int32_t> values(64 * c.words);
        // Values start at 1000 and bit numbers stay below 640, so a job that wrote the bit number
        // instead of its value could not pass.
        for (int32_t b = 0; b < int32_t(values.size()); ++b) values[b] = 1000 + 3 * b;
        std::vector<uint64_t> expectedStored(c.words);
        std::vector<std::vector<int32_t>> expectedGroups;
        for (int32_t i = 0; i < c.words; ++i) {
          std::vector<int32_t> group;
          for (int32_t j = 0; j < 64; ++j) {
            const int64_t bit = int64_t(i) * 64 + j;
            // Bits at or past the count are neither collected nor carried over: they end as 0 in
            // the stored word even if the current word has them set.
            if (bit >= c.bitCount) break;
            const bool now = (current[i] >> j & 1) != 0;
            if ((stored[i] >> j & 1) != 0 && !now) group.push_back(values[bit]);
            expectedStored[i] |= uint64_t(now) << j;
          }
          if (!group.empty()) expectedGroups.push_back(group);
        }
        int32_t counter = 0;
        // Room for all bits plus the 7 entries before the output base. The counter starts at 0 and
        // does not include the base, so the results are at 7 to 7 + counter and the first 7
        // entries must stay -1.
        std::vector<int32_t> output(64 * c.words + 7, -1);
        CollectClearedBitsData data = {};
        data.outputBase = 7;
        data.bitCount = &c.bitCount;
        data.valueOfBit = values.data();
        data.currentWords = current.data();
        data.storedWords = stored.data();
        data.outputCounter = &counter;
        data.output = output.data();
        JobRunner::RunShared(AsJob(&CollectClearedBitsJob), &data, c.words, split.shape,
                             threads);
        EXPECT_EQ(stored, expectedStored);
        EXPECT_EQ(current, std::vector<uint64_t>(c.words, 0));
        EXPECT_TRUE(std::all_of(output.begin(), output.begin() + 7, [](int32_t v) { return v == -1; }));
        const std::vector<int32_t> written(output.begin() + 7, output.begin() + 7 + counter);
        ExpectGroupsInAnyOrder(written, expectedGroups);
        // Only with one thread and unshuffled ranges is the order of the groups fixed too, so only
        // then is the list compared as a whole.
        if (threads == 1 && split.shape.shuffleSeed == 0) {
          std::vector<int32_t> inOrder;
          for (const auto& group : expectedGroups) inOrder.insert(inOrder.end(), group.begin(), group.end());
          EXPECT_EQ(written, inOrder);
        }
      }
    }
  }
}

using KERNLIB_SUITE(SelectNewFlagged) = KernelTest;

TEST_F(KERNLIB_SUITE(SelectNewFlagged), FlaggedUnmarkedSlotsAreMarkedAndListedOnceEach) {
  std::mt19937 random(9);
  constexpr int32_t kSlots = 300;
  for (uint8_t invert : {0, 1}) {
    for (const Split& split : Splits(17 + invert)) {
      SCOPED_TRACE(testing::Message() << split.what << ", invert " << int(invert) << ", batch "
                                      << split.shape.batchSize);
      InstanceDataStoreFixture store(kSlots);
      std::vector<uint64_t> byIndex(8);
      for (uint64_t& word : byIndex) word = RandomWord(random);
      std::vector<uint64_t> marked((kSlots + 63) / 64);
      // The AND of two random words leaves about a quarter of the bits set, so enough slots remain
      // unmarked to be selected.
      for (uint64_t& word : marked) word = RandomWord(random) & RandomWord(random);
      for (int32_t s = 0; s < kSlots; ++s) {
        store.Renderers()[s].flags = uint16_t(random() % 3 != 0 ? 0x800 | (random() & 0x7FF) : random() & 0x7FF);
        // Gives -10 to 511; a negative index has no bit to test and is never selected.
        store.InstanceIndex()[s] = int32_t(random() % (64 * 8 + 10)) - 10;
        // The id encodes its slot, which lets the check recover the slot from an output value.
        store.RendererId()[s] = 0xFEED0000ull + uint64_t(s);
        store.SetBit(InstanceDataStoreFixture::kEngineFlag, s, random() % 2 != 0);
      }
      std::vector<uint64_t> expectedMarked = marked;
      std::vector<std::vector<int32_t>> expectedGroups((kSlots + 63) / 64);
      for (int32_t s = 0; s < kSlots; ++s) {
        const int32_t index = store.InstanceIndex()[s];
        // All conditions must hold, and the index is tested before it is used to read a bit. With
        // invert 0 the engine flag has to be set, with invert 1 it has to be clear.
        const bool selected = (store.Renderers()[s].flags & 0x800) != 0 && index >= 0 && Bit(byIndex, index) &&
                              !Bit(marked, s) &&
                              store.Bit(InstanceDataStoreFixture::kEngineFlag, s) == (invert == 0);
        if (!selected) continue;
        expectedMarked[s / 64] |= 1ull << (s % 64);
        expectedGroups[s / 64].push_back(s);
      }
      int32_t counter = 0;
      std::vector<uint64_t> outValues(kSlots, 0);
      std::vector<int32_t> outIndexes(kSlots, -7);
      SelectNewFlaggedData data = {};
      data.store = store.Store();
      data.bitsByIndex = byIndex.data();
      data.invert = invert;
      data.markedWords = marked.data();
      data.outValues = outValues.data();
      data.outIndexes = outIndexes.data();
      data.outputCounter = &counter;
      JobRunner::RunShared(AsJob(&SelectNewFlaggedJob), &data, kSlots, split.shape,
                           split.threads);
      // Short ranges on several threads mark bits in the same word, so a lost update shows up here
      // as a missing mark.
      EXPECT_EQ(marked, expectedMarked);
      // Each written value names its slot; the indexes beside them agree.
      std::vector<int32_t> slots;
      for (int32_t p = 0; p < counter; ++p) {
        // An entry that was counted but never filled still holds 0, which turns into a number far
        // above kSlots and stops at the next line.
        const int32_t s = int32_t(outValues[p] - 0xFEED0000ull);
        ASSERT_TRUE(s >= 0 && s < kSlots);
        EXPECT_EQ(outIndexes[p], store.InstanceIndex()[s]);
        slots.push_back(s);
      }
      if (split.shape.batchSize == 64) {
        // A block is one work item: its slots come out together, ascending.
        std::vector<std::vector<int32_t>> groups;
        for (const auto& group : expectedGroups) {
          if (!group.empty()) groups.push_back(group);
        }
        ExpectGroupsInAnyOrder(slots, groups);
      } else {
        // Short ranges divide a block between threads, so its slots need not stay together. The
        // sorted comparison still finds missing slots and slots listed twice.
        std::vector<int32_t> all;
        for (const auto& group : expectedGroups) all.insert(all.end(), group.begin(), group.end());
        std::sort(slots.begin(), slots.end());
        EXPECT_EQ(slots, all);
      }
      // A second run finds everything marked.
      const int32_t before = counter;
      JobRunner::RunShared(AsJob(&SelectNewFlaggedJob), &data, kSlots, split.shape,
                           split.threads);
      EXPECT_EQ(counter, before);
    }
  }
}

}  // namespace
KERNLIB_ISA_END
