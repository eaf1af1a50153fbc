/*
 * Tests an allocator that hands out memory from one buffer in stack order, through requests
 * described by an AllocationBlock. Stack owns the buffer and the allocator state, and its two
 * methods fill in the block and pass it to HandleLifoRequest. One test walks through fixed cases;
 * the other replays random requests against a vector of live blocks and compares the pointers and
 * the top with it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernlib/runtime/LifoAllocator.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

// state.base points into memory, so a copy of a Stack would still use the first one's buffer. The
// capacity is the product of the two factors, 16 * 64 = 1024 bytes in the first test.
struct Stack {
  Stack(int32_t factor0, int32_t factor1) : memory(size_t(factor0) * factor1) {
    std::memset(&state, 0, sizeof(state));
    state.base = memory.data();
    state.capacityFactor0 = factor0;
    state.capacityFactor1 = factor1;
  }

  int32_t Allocate(int32_t items, int32_t bytesPerItem, AllocationBlock* out) {
    *out = {};
    out->items = items;
    out->bytesPerItem = bytesPerItem;
    out->log2Alignment = 6;
    return HandleLifoRequest(&state, out);
  }

  // A block with a pointer and zero items is a free request. Success clears the pointer; a refusal
  // leaves it in place.
  int32_t Free(AllocationBlock* block) {
    block->items = 0;
    return HandleLifoRequest(&state, block);
  }

  std::vector<char> memory;
  LifoAllocator state;
};

TEST(KERNLIB_SUITE(LifoAllocator), FreesOnlyItsMostRecentBlock) {
  Stack stack(16, 64);
  AllocationBlock first, second;
  ASSERT_EQ(stack.Allocate(3, 10, &first), 0);
  ASSERT_EQ(stack.Allocate(1, 7, &second), 0);
  EXPECT_EQ(first.pointer, stack.memory.data());
  EXPECT_EQ(second.pointer, stack.memory.data() + 30) << "no alignment is applied";
  EXPECT_EQ(second.allocatedItems, 1);

  // first ends at offset 30 but the top is 37, so it cannot go before second.
  EXPECT_EQ(stack.Free(&first), -1);
  EXPECT_EQ(first.pointer, stack.memory.data());
  AllocationBlock resize = second;
  EXPECT_EQ(HandleLifoRequest(&stack.state, &resize), -1);
  EXPECT_EQ(stack.Free(&second), 0);
  EXPECT_EQ(second.pointer, nullptr);
  EXPECT_EQ(stack.state.top, 30);
  EXPECT_EQ(stack.Free(&first), 0);
  EXPECT_EQ(stack.state.top, 0);

  AllocationBlock whole, more;
  EXPECT_EQ(stack.Allocate(1024, 1, &whole), 0);
  EXPECT_EQ(stack.Allocate(1, 1, &more), -1);
  EXPECT_EQ(more.pointer, nullptr);
}

// The model: a vector of live blocks used as a stack.
TEST(KERNLIB_SUITE(LifoAllocator), MatchesAStackModelUnderRandomRequests) {
  std::mt19937 random(99);
  Stack stack(64, 128);
  const int64_t capacity = 64 * 128;
  std::vector<AllocationBlock> live;
  int64_t used = 0;
  for (int step = 0; step < 20000; ++step) {
    const unsigned action = random() % 8;
    if (action < 4) {
      const int32_t bytesPerItem = 1 + int32_t(random() % 24);
      const int32_t items = int32_t(random() % 40);
      const int64_t request = int64_t(items) * bytesPerItem;
      AllocationBlock block;
      const int32_t result = stack.Allocate(items, bytesPerItem, &block);
      if (used + request > capacity) {
        ASSERT_EQ(result, -1);
        ASSERT_EQ(block.pointer, nullptr);
        continue;
      }
      ASSERT_EQ(result, 0);
      ASSERT_EQ(block.pointer, stack.memory.data() + used);
      ASSERT_EQ(block.allocatedItems, items);
      // The fill value is the block's index in live, so the check before its free shows whether
      // later blocks wrote over it.
      std::memset(block.pointer, int(live.size() & 0xFF), size_t(request));
      used += request;
      live.push_back(block);
    } else if (action < 7 && !live.empty()) {
      AllocationBlock& top = live.back();
      const unsigned char fill = (unsigned char)((live.size() - 1) & 0xFF);
      for (int64_t i = 0; i < int64_t(top.allocatedItems) * top.bytesPerItem; ++i) {
        ASSERT_EQ((unsigned char)static_cast<char*>(top.pointer)[i], fill);
      }
      used -= int64_t(top.allocatedItems) * top.bytesPerItem;
      ASSERT_EQ(stack.Free(&top), 0);
      ASSERT_EQ(top.pointer, nullptr);
      live.pop_back();
    } else if (live.size() >= 2) {
      // The modulus leaves out the last entry. An older block may still end at the top when the
      // blocks above it hold 0 bytes, and freeing it would then succeed and put the model out of
      // step, so that case is skipped.
      AllocationBlock older = live[random() % (live.size() - 1)];
      const int64_t olderEnd = static_cast<char*>(older.pointer) - stack.memory.data() +
                               int64_t(older.allocatedItems) * older.bytesPerItem;
      const int32_t expected = olderEnd == used ? 0 : -1;
      if (expected == 0) continue;  // every block above it is empty
      ASSERT_EQ(stack.Free(&older), -1);
    }
    ASSERT_EQ(stack.state.top, used);
  }
}

}  // namespace
KERNLIB_ISA_END
