/*
 * Tests an allocator that serves fixed-size slots from one region and marks taken slots in 32-bit
 * occupancy words. SlotRegion owns the memory and the state and turns plain arguments into a
 * request block. Fixed cases pin down the result codes: 0 for success, -1 for a request that
 * cannot be served, -2 for one that would pass the budget. The last test replays random requests
 * against a set of taken slots and compares pointers, bytes in use and occupancy words along the
 * way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "kernlib/runtime/SlotBitmapAllocator.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

struct SlotRegion {
  explicit SlotRegion(int log2SlotSize, int words, int64_t budget) {
    std::memset(&state, 0, sizeof(state));
    // There are 32 slots per word: 2 words of 64-byte slots take 64 << 6 = 4096 bytes. The size is
    // set before base takes the address, since a resize could move the memory.
    memory.resize(size_t(words) * 32 << log2SlotSize);
    state.base = memory.data();
    state.log2SlotSize = log2SlotSize;
    state.wordsInUse = uint16_t(words);
    state.budget = budget;
  }

  // A null pointer asks for an allocation and a pointer with zero items for a free; a pointer with
  // items is a resize, which is refused. The block is copied to out on failure as well.
  int32_t Request(void* pointer, int32_t items, int32_t bytesPerItem, int32_t allocatedItems,
                  AllocationBlock* out = nullptr) {
    AllocationBlock block = {};
    block.pointer = pointer;
    block.items = items;
    block.bytesPerItem = bytesPerItem;
    block.allocatedItems = allocatedItems;
    const int32_t result = HandleSlotBitmapRequest(&state, &block);
    if (out != nullptr) *out = block;
    return result;
  }

  std::vector<char> memory;
  SlotBitmapAllocator state;
};

TEST(KERNLIB_SUITE(SlotBitmapAllocator), AnswersTheDocumentedRequests) {
  SlotRegion region(6, 2, 1 << 20);
  AllocationBlock block;
  ASSERT_EQ(region.Request(nullptr, 4, 4, 0, &block), 0);
  EXPECT_EQ(block.pointer, region.memory.data());
  EXPECT_EQ(block.allocatedItems, 16);
  EXPECT_EQ(region.Request(nullptr, 65, 1, 0), -1);
  EXPECT_EQ(region.Request(block.pointer, 1, 4, 16), -1) << "resize";

  SlotRegion tight(6, 1, 10);
  EXPECT_EQ(tight.Request(nullptr, 1, 100, 0), -2) << "budget comes before the size test";
  tight.state.budget = 100;
  ASSERT_EQ(tight.Request(nullptr, 1, 10, 0), 0);
  // A whole slot is charged, so the second request would bring the total to 64 + 64 = 128, above
  // 100, though only 20 bytes are asked for in all.
  EXPECT_EQ(tight.Request(nullptr, 1, 10, 0), -2) << "a second slot would pass the budget";
  EXPECT_EQ(tight.state.bytesInUse, 64);
  tight.state.wordsInUse = 0;
  tight.state.budget = 1000;
  EXPECT_EQ(tight.Request(nullptr, 1, 8, 0), -1) << "no words in use";
}

TEST(KERNLIB_SUITE(SlotBitmapAllocator), RefusesWhatItCannotServeSafely) {
  SlotRegion region(4, 1, 1 << 20);
  EXPECT_EQ(region.Request(nullptr, 3, 0, 0), -1) << "zero item size";
  EXPECT_EQ(region.state.occupancy[0], 0u);

  AllocationBlock block;
  ASSERT_EQ(region.Request(nullptr, 1, 16, 0, &block), 0);
  char outside[16];
  EXPECT_EQ(region.Request(outside, 0, 16, 1), -1);
  // One past the end would be slot 32 of a region whose slots are 0 to 31.
  EXPECT_EQ(region.Request(region.memory.data() + region.memory.size(), 0, 16, 1), -1);
  EXPECT_EQ(region.state.occupancy[0], 1u);
  EXPECT_EQ(region.state.bytesInUse, 16);

  // A free that names the slot differently than the allocation answered
  // still credits exactly what was charged.
  ASSERT_EQ(region.Request(block.pointer, 0, 1, 1), 0);
  EXPECT_EQ(region.state.bytesInUse, 0);
  // Freeing an empty slot succeeds but credits nothing, or the count would drop to -16.
  EXPECT_EQ(region.Request(block.pointer, 0, 16, 1), 0) << "second free of the slot";
  EXPECT_EQ(region.state.bytesInUse, 0);
}

TEST(KERNLIB_SUITE(SlotBitmapAllocator), HighSlotsOfLargeSlotsGetFull64BitOffsets) {
  // Slot 1023 * 32 - 1 of 1 MiB slots lies beyond 2 GiB from the base.
  SlotBitmapAllocator state;
  std::memset(&state, 0, sizeof(state));
  // No memory stands behind this address, so the test relies on the allocator only computing with
  // it and keeping its records in state.
  state.base = reinterpret_cast<char*>(uintptr_t(1) << 44);
  state.log2SlotSize = 20;
  state.wordsInUse = 1023;
  state.budget = INT64_MAX / 2;
  std::memset(state.occupancy, 0xFF, sizeof(state.occupancy));
  // Leaves just bit 31 of the last word free, slot 1022 * 32 + 31 = 32735, whose offset of 32735
  // MiB needs more than 32 bits.
  state.occupancy[1022] = 0x7FFFFFFF;
  AllocationBlock block = {};
  block.items = 1;
  block.bytesPerItem = 64;
  ASSERT_EQ(HandleSlotBitmapRequest(&state, &block), 0);
  const int64_t slot = 1022 * 32 + 31;
  EXPECT_EQ(static_cast<char*>(block.pointer) - state.base, slot << 20);
  block.items = 0;
  ASSERT_EQ(HandleSlotBitmapRequest(&state, &block), 0);
  EXPECT_EQ(state.occupancy[1022], 0x7FFFFFFFu);
}

// The model: a set of taken slots, the lowest free slot served first, a slot
// size charged per allocation.
TEST(KERNLIB_SUITE(SlotBitmapAllocator), MatchesASetModelUnderRandomRequests) {
  std::mt19937 random(1234);
  for (int round = 0; round < 40; ++round) {
    const int log2SlotSize = 3 + int(random() % 6);
    const int64_t slotSize = int64_t(1) << log2SlotSize;
    const int words = 1 + int(random() % 3);
    // Ranges from no budget at all to 7 slots more than exist, so both the budget and the lack of
    // slots can be what stops a request.
    const int64_t budget = slotSize * int64_t(random() % (words * 32 + 8));
    SlotRegion region(log2SlotSize, words, budget);

    std::set<int64_t> taken;
    int64_t charged = 0;
    struct Live {
      AllocationBlock block;
      int64_t slot;
    };
    std::vector<Live> live;

    for (int step = 0; step < 600; ++step) {
      if (live.empty() || random() % 5 < 3) {
        const int32_t bytesPerItem = 1 + int32_t(random() % 16);
        const int32_t items = int32_t(random() % (2 * slotSize / bytesPerItem + 2));
        const int64_t request = int64_t(items) * bytesPerItem;
        int32_t expected = 0;
        int64_t expectedSlot = 0;
        while (taken.count(expectedSlot) != 0) ++expectedSlot;
        // The budget is tested first, so a request over budget that is also too large for a slot
        // gives -2.
        if (charged + std::max(request, slotSize) > budget) {
          expected = -2;
        } else if (request > slotSize || expectedSlot >= int64_t(words) * 32) {
          expected = -1;
        }
        AllocationBlock block;
        ASSERT_EQ(region.Request(nullptr, items, bytesPerItem, 0, &block), expected);
        if (expected != 0) {
          EXPECT_EQ(block.pointer, nullptr);
          continue;
        }
        EXPECT_EQ(block.pointer, region.memory.data() + expectedSlot * slotSize);
        EXPECT_EQ(block.allocatedItems, slotSize / bytesPerItem);
        taken.insert(expectedSlot);
        charged += slotSize;
        live.push_back({block, expectedSlot});
      } else {
        const size_t which = random() % live.size();
        Live freed = live[which];
        live.erase(live.begin() + long(which));
        freed.block.items = 0;
        ASSERT_EQ(HandleSlotBitmapRequest(&region.state, &freed.block), 0);
        EXPECT_EQ(freed.block.pointer, nullptr);
        EXPECT_EQ(freed.block.allocatedItems, 0);
        taken.erase(freed.slot);
        charged -= slotSize;
      }
      ASSERT_EQ(region.state.bytesInUse, charged);
      for (int w = 0; w < words; ++w) {
        uint32_t word = 0;
        for (int b = 0; b < 32; ++b) word |= uint32_t(taken.count(w * 32 + b)) << b;
        ASSERT_EQ(region.state.occupancy[w], word);
      }
    }
  }
}

}  // namespace
KERNLIB_ISA_END
