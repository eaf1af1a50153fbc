/*
 * Drives HandleArenaRequest over hand-built arena state, covering span reservation, growth, a
 * refused backing allocation and concurrent use. Arena supplies the zeroed state, a 64-entry block
 * table and the first block, and wraps allocations and frees as AllocationBlock requests.
 * AddressSpace answers growth with made-up addresses in the large-size test; the other growing
 * tests use allocator index 4 and release the added blocks themselves, because Arena has no
 * destructor. Results are checked through the offset and live count packed into a block's entry.
 */
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kernlib/runtime/GrowingArenaAllocator.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/AllocationRecorder.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;

constexpr int64_t kMiB = int64_t(1) << 20;
// 2^40 is a multiple of every alignment requested here, so an offset in the block is aligned
// exactly when its address is.
char* const kFakeRegion = reinterpret_cast<char*>(uintptr_t(1) << 40);

// An engine-made arena state with its first block and room for 64 entries.
struct Arena {
  Arena(char* start, int64_t size, BackingAllocator backing) : blocks(64) {
    std::memset(&state, 0, sizeof(state));
    std::memset(blocks.data(), 0, blocks.size() * sizeof(ArenaBlock));
    // The state keeps a raw pointer into the vector, so the vector must not be resized and an
    // Arena must not be copied.
    state.blocks = blocks.data();
    state.backing = backing;
    state.freesEnabled = 1;
    // Only entry 0 describes memory; the zeroed lastBlock already names it as the last block.
    blocks[0].start = start;
    blocks[0].size = size;
    blocks[0].backing = backing;
  }

  int32_t Allocate(int64_t bytes, uint8_t log2Alignment, AllocationBlock* out) {
    *out = {};
    out->items = 1;
    // The request field is 32 bits wide, so bytes must stay below 2 GiB; the largest request here
    // is 1000 MiB.
    out->bytesPerItem = int32_t(bytes);
    out->log2Alignment = log2Alignment;
    return HandleArenaRequest(&state, out);
  }
  // A free is a request with a pointer and zero items; the items parameter exists so a test can
  // send a malformed one.
  int32_t Free(void* pointer, int32_t items = 0) {
    AllocationBlock block = {};
    block.pointer = pointer;
    block.items = items;
    return HandleArenaRequest(&state, &block);
  }
  uint64_t Offset(int j) const { return ArenaBlock::UsedOffset(blocks[size_t(j)].packed); }
  uint64_t Live(int j) const { return ArenaBlock::LiveCount(blocks[size_t(j)].packed); }

  std::vector<ArenaBlock> blocks;
  GrowingArenaAllocator state;
};

// A custom backing allocator that hands out addresses without memory: the
// arena never touches what it manages, so growth to gigabytes stays cheap.
struct AddressSpace {
  static int32_t Serve(void* self, AllocationBlock* block) {
    AddressSpace& space = *static_cast<AddressSpace*>(self);
    // Copied before the reply is filled in, so the log holds what the arena asked for.
    space.requests.push_back(*block);
    if (space.refuse) return -1;
    const int64_t bytes = int64_t(block->items) * block->bytesPerItem;
    block->pointer = space.next;
    block->allocatedItems = block->items;
    // Advancing in 16384-byte steps keeps every address at the alignment the arena requests; a
    // 100-byte block would still move next by 16384.
    space.next += (bytes + 16383) / 16384 * 16384;
    return 0;
  }
  // Starts 64 GiB above the fake first block, so served blocks cannot overlap it.
  char* next = kFakeRegion + (int64_t(1) << 36);
  bool refuse = false;
  std::vector<AllocationBlock> requests;
};

using KERNLIB_SUITE(GrowingArenaAllocator) = KernelTest;

TEST_F(KERNLIB_SUITE(GrowingArenaAllocator), ReservesAlignedSpansAndRewindsWhenEmpty) {
  Arena arena(kFakeRegion, 64 * 1024, BackingAllocator::kNone);
  AllocationBlock first, second, third;
  ASSERT_EQ(arena.Allocate(100, 3, &first), 0);
  EXPECT_EQ(first.pointer, kFakeRegion);
  EXPECT_EQ(first.allocatedItems, 1);
  EXPECT_EQ(arena.Offset(0), 128u) << "100 bytes at alignment 8 reserve 128";
  // The offset 128 is first raised to 256, which becomes the pointer, and the 512 reserved bytes
  // then move it to 768.
  ASSERT_EQ(arena.Allocate(100, 8, &second), 0);
  EXPECT_EQ(second.pointer, kFakeRegion + 256);
  EXPECT_EQ(arena.Offset(0), 256u + 512u) << "100 + 256 rounded up to 256";
  EXPECT_EQ(arena.Live(0), 2u);

  // A pointer with a nonzero item count is not a free, so it is refused and the live count stays.
  EXPECT_EQ(arena.Free(first.pointer, 1), -1);
  EXPECT_EQ(arena.Live(0), 2u);
  ASSERT_EQ(arena.Free(first.pointer), 0);
  EXPECT_EQ(arena.Live(0), 1u);
  EXPECT_EQ(arena.Offset(0), 768u) << "a block with live allocations keeps its offset";
  // The address one past the end belongs to no block; the free reports success but changes
  // nothing.
  EXPECT_EQ(arena.Free(kFakeRegion + 64 * 1024), 0) << "outside every block";
  EXPECT_EQ(arena.Live(0), 1u);
  ASSERT_EQ(arena.Free(second.pointer), 0);
  EXPECT_EQ(arena.blocks[0].packed, 0u);
  ASSERT_EQ(arena.Allocate(64, 6, &third), 0);
  EXPECT_EQ(third.pointer, kFakeRegion) << "the empty block is reused from its start";

  // With frees disabled a free still returns 0, but the packed word must stay exactly as it was.
  arena.state.freesEnabled = 0;
  const uint64_t packed = arena.blocks[0].packed;
  EXPECT_EQ(arena.Free(third.pointer), 0);
  EXPECT_EQ(arena.blocks[0].packed, packed);
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
}

TEST_F(KERNLIB_SUITE(GrowingArenaAllocator), GrowsByDoublingThenBy64MiBSteps) {
  AllocationRecorder recorder(host);
  AddressSpace space;
  recorder.RegisterCustom(65, &AddressSpace::Serve, &space);
  const BackingAllocator backing = {nullptr, {65, 9}, 0xABCD};
  Arena arena(kFakeRegion, kMiB, backing);

  // Each request fills the next block exactly, so every block is made for it.
  const int64_t expectedSizes[] = {2 * kMiB,  4 * kMiB,   8 * kMiB,   16 * kMiB,  32 * kMiB,
                                   64 * kMiB, 128 * kMiB, 192 * kMiB, 256 * kMiB, 320 * kMiB};
  AllocationBlock block;
  ASSERT_EQ(arena.Allocate(kMiB, 6, &block), 0);
  for (int64_t size : expectedSizes) {
    ASSERT_EQ(arena.Allocate(size, 6, &block), 0);
  }
  // The next step would be 320 + 64 = 384 MiB, so the block takes the size of the request instead.
  ASSERT_EQ(arena.Allocate(1000 * kMiB, 6, &block), 0) << "larger than the next step";
  // Growth continues from the oversized block: 1000 + 64 = 1064 MiB, although only 1 MiB is asked
  // for.
  ASSERT_EQ(arena.Allocate(kMiB, 6, &block), 0);

  ASSERT_EQ(space.requests.size(), std::size(expectedSizes) + 2);
  for (size_t i = 0; i < space.requests.size(); ++i) {
    SCOPED_TRACE(i);
    const int64_t size = i < std::size(expectedSizes)    ? expectedSizes[i]
                         : i == std::size(expectedSizes) ? 1000 * kMiB
                                                         : 1064 * kMiB;
    const AllocationBlock& request = space.requests[i];
    EXPECT_EQ(request.items, 1);
    EXPECT_EQ(request.bytesPerItem, size);
    EXPECT_EQ(request.allocator.index, 65);
    // The request carries version 0 although the backing says 9; the full backing is kept in the
    // block entry, as the memcmp below checks.
    EXPECT_EQ(request.allocator.version, 0);
    EXPECT_EQ(request.log2Alignment, 14);
    // Block 0 was supplied by the test, so request i produced block i + 1.
    const ArenaBlock& made = arena.blocks[i + 1];
    EXPECT_EQ(made.size, size);
    EXPECT_EQ(std::memcmp(&made.backing, &backing, sizeof(backing)), 0);
  }
  EXPECT_EQ(arena.state.lastBlock, int32_t(space.requests.size()));
  EXPECT_EQ(arena.state.highestUsedBlock, arena.state.lastBlock);
  EXPECT_EQ(arena.state.largeStepMode, 1);
  EXPECT_EQ(arena.state.spinLock, 0);
}

TEST_F(KERNLIB_SUITE(GrowingArenaAllocator), EngineBackedGrowthAndItsFailure) {
  alignas(64) static char first[4096];
  const BackingAllocator backing = {reinterpret_cast<void*>(uintptr_t(0x77)), {4, 2}, 0};
  Arena arena(first, sizeof(first), backing);
  AllocationBlock block;
  // Fills the first block completely, so the next request can only be met by growth.
  ASSERT_EQ(arena.Allocate(4096, 6, &block), 0);

  host.FailAllocationsAfter(0);
  EXPECT_EQ(arena.Allocate(100, 6, &block), -1);
  EXPECT_EQ(arena.state.lastBlock, 0) << "no entry for a failed backing allocation";
  EXPECT_EQ(arena.blocks[1].start, nullptr);
  EXPECT_EQ(arena.state.spinLock, 0);

  // Lifts the failure, and the same request now succeeds, showing that the failed attempt left the
  // arena usable.
  host.FailAllocationsAfter(-1);
  host.ClearLogs();
  ASSERT_EQ(arena.Allocate(100, 6, &block), 0);
  ASSERT_EQ(arena.state.lastBlock, 1);
  EXPECT_EQ(block.pointer, arena.blocks[1].start);
  const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  ASSERT_EQ(log.size(), 1u);
  // Twice the 4096-byte first block, not the 100 bytes requested.
  EXPECT_EQ(log[0].size, 8192);
  EXPECT_EQ(log[0].alignment, 16384);
  // The index sits in the low 16 bits and the version above them: 4 + 2 * 65536 = 131076.
  EXPECT_EQ(log[0].allocator, 4u | 2u << 16);
  EXPECT_EQ(log[0].backing, 0x77u);
  // Going from one item to zero releases the block; index and version repeat those of the backing
  // that made it.
  AllocatorRef::Reallocate(arena.blocks[1].start, 1, 0, 4, 2, BackingAllocator::kNone, 1, 1);
}

// Fifteen threads allocate and free at random, each stamping its live
// allocations; a stamp that changes means two live allocations overlapped.
TEST_F(KERNLIB_SUITE(GrowingArenaAllocator), FifteenThreadsNeverShareLiveMemory) {
  constexpr int kThreads = 15;
  constexpr int kSteps = 4000;
  constexpr int64_t kFirstBlock = 64 * 1024;
  char* first = static_cast<char*>(std::aligned_alloc(16384, kFirstBlock));
  // Allocator index 4, version 0 makes the further blocks, so the release loop at the end must
  // name the same pair.
  Arena arena(first, kFirstBlock, {nullptr, {4, 0}, 0});
  std::atomic<int> faults{0};

  auto worker = [&](int thread) {
    struct Live {
      char* pointer;
      int64_t bytes;
      uint8_t stamp;
    };
    std::mt19937 random(unsigned(thread) * 7919u + 1u);
    std::vector<Live> live;
    for (int step = 0; step < kSteps; ++step) {
      // Allocates about two times in three until 48 are live, so all threads together can hold 15
      // * 48 * 400 = 288000 bytes, far beyond the 65536 of the first block.
      if (live.size() < 48 && (live.empty() || random() % 3 != 0)) {
        const int64_t bytes = 1 + int64_t(random() % 400);
        const uint8_t log2Alignment = uint8_t(random() % 9);
        AllocationBlock block;
        if (arena.Allocate(bytes, log2Alignment, &block) != 0) {
          faults.fetch_add(1);
          continue;
        }
        char* pointer = static_cast<char*>(block.pointer);
        // Requests below 64 bytes of alignment still get 64: a log2 of 3 is checked against 64, a
        // log2 of 8 against 256.
        const uintptr_t alignment = uintptr_t(1) << (log2Alignment < 6 ? 6 : log2Alignment);
        if (reinterpret_cast<uintptr_t>(pointer) % alignment != 0) faults.fetch_add(1);
        // Wraps at 256, so thread 14 at step 40 writes 8; at equal steps the fifteen threads have
        // distinct stamps.
        const uint8_t stamp = uint8_t(thread * 16 + step);
        std::memset(pointer, stamp, size_t(bytes));
        live.push_back({pointer, bytes, stamp});
      } else {
        const size_t which = random() % live.size();
        // Copied out because the erase below would invalidate a reference into the vector.
        const Live freed = live[which];
        live.erase(live.begin() + long(which));
        // The stamp must be read before the free, since afterwards another thread may be given the
        // same bytes.
        for (int64_t i = 0; i < freed.bytes; ++i) {
          if (uint8_t(freed.pointer[i]) != freed.stamp) {
            faults.fetch_add(1);
            break;
          }
        }
        if (arena.Free(freed.pointer) != 0) faults.fetch_add(1);
      }
    }
    // Every live count has to reach zero for the rewind check after the join.
    for (const Live& freed : live) arena.Free(freed.pointer);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(faults.load(), 0);
  ASSERT_GE(arena.state.lastBlock, 1) << "the run should have grown the arena";
  for (int j = 0; j <= arena.state.lastBlock; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(arena.blocks[size_t(j)].packed, 0u) << "every block rewound once empty";
    // Holds because the blocks stay below the size where growth turns to fixed steps; block 2 is
    // 256 KiB.
    EXPECT_EQ(arena.blocks[size_t(j)].size, kFirstBlock << j) << "doubling growth";
    // Block 0 came from aligned_alloc and is released separately with std::free.
    if (j > 0) {
      AllocatorRef::Reallocate(arena.blocks[size_t(j)].start, 1, 0, 4, 0, BackingAllocator::kNone,
                               1, 1);
    }
  }
  EXPECT_LE(arena.state.highestUsedBlock, arena.state.lastBlock);
  EXPECT_EQ(arena.state.spinLock, 0);
  std::free(first);
}

}  // namespace
KERNLIB_ISA_END
