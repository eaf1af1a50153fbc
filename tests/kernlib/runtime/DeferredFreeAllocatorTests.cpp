/*
 * Exercises an allocator that takes memory from a backing allocator but only records frees,
 * together with the lock-free pointer list it records them in. PointerList supplies a list with
 * its chunk slots and frees the chunks at the end; Deferred joins two of them to one allocator
 * state. That state holds copies of the list headers, so the headers are copied back before the
 * recorded pointers are read. Tests make allocations fail on demand and use the host's log to see
 * what was taken and released. Blocks whose free was merely recorded are released by the tests
 * themselves.
 */
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "kernlib/runtime/DeferredFreeAllocator.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;

using KERNLIB_SUITE(DeferredFreeAllocator) = KernelTest;

// An engine-made pointer list: `chunkCount` chunk slots of 2^log2 pointers.
struct PointerList {
  // The list keeps a raw pointer into chunkSlots, so the vector is built first and must not be
  // resized afterwards. Null slots mark chunks that no append has made yet.
  PointerList(int32_t chunkCount, int32_t log2, AllocatorRef ref)
      : chunkSlots(size_t(chunkCount), nullptr) {
    std::memset(&list, 0, sizeof(list));
    list.allocator = ref;
    list.log2ChunkPointers = log2;
    list.chunkArrayLength = chunkCount;
    list.chunks = chunkSlots.data();
  }
  ~PointerList() {
    for (void** chunk : chunkSlots) {
      if (chunk != nullptr) {
        // Going from one item to none frees the chunk, through the same reference the list
        // allocated it with.
        AllocatorRef::Reallocate(chunk, 1, 0, list.allocator.index, list.allocator.version,
                                 BackingAllocator::kNone, 1, 1);
      }
    }
  }
  // Position i lies in chunk i >> log2 at slot i & (2^log2 - 1): with four pointers per chunk,
  // position 6 is slot 2 of chunk 1. Call it only when no append is running, as it reads the count
  // and slots without synchronisation.
  std::vector<void*> Pointers() const {
    std::vector<void*> pointers;
    for (int32_t i = 0; i < list.count; ++i) {
      pointers.push_back(
          chunkSlots[size_t(i >> list.log2ChunkPointers)][i & ((1 << list.log2ChunkPointers) - 1)]);
    }
    return pointers;
  }

  std::vector<void**> chunkSlots;
  LockFreePointerList list;
};

struct Deferred {
  // Chunks come from allocator 2 while blocks come from `backing`, which lets the log tell the two
  // apart.
  Deferred(AllocatorRef backing, int32_t chunkCount = 4, int32_t log2 = 2)
      : allocations(chunkCount, log2, {2, 0}), frees(chunkCount, log2, {2, 0}) {
    std::memset(&state, 0, sizeof(state));
    // Copies the header only; the copy still points at the chunk slots owned by the PointerList.
    state.allocations = allocations.list;
    state.frees = frees.list;
    state.backing = backing;
  }
  ~Deferred() {
    allocations.list = state.allocations;
    frees.list = state.frees;
  }
  int32_t Request(void* pointer, int32_t items, int32_t bytesPerItem, uint8_t log2,
                  AllocationBlock* out) {
    *out = {};
    // The block is zeroed first, so whatever the request leaves unset goes in as zero and nothing
    // remains from an earlier call.
    out->pointer = pointer;
    out->items = items;
    out->bytesPerItem = bytesPerItem;
    out->log2Alignment = log2;
    return HandleDeferredFreeRequest(&state, out);
  }
  std::vector<void*> Allocated() {
    // Appends advance the count in the state's copy, so the PointerList's own header is out of
    // date until this assignment.
    allocations.list = state.allocations;
    return allocations.Pointers();
  }
  std::vector<void*> Freed() {
    frees.list = state.frees;
    return frees.Pointers();
  }

  PointerList allocations;
  PointerList frees;
  DeferredFreeAllocator state;
};

TEST_F(KERNLIB_SUITE(DeferredFreeAllocator), AllocatesFromItsBackingAndOnlyRecordsFrees) {
  std::vector<void*> blocks;
  {
    Deferred deferred({4, 3});
    AllocationBlock block;
    ASSERT_EQ(deferred.Request(nullptr, 6, 10, 7, &block), 0);
    EXPECT_NE(block.pointer, nullptr);
    EXPECT_EQ(block.allocatedItems, 6);
    const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].size, 60);
    EXPECT_EQ(log[0].alignment, 128);
    // The version sits above the low 16 bits of the allocator word, next to index 4.
    EXPECT_EQ(log[0].allocator, 4u | 3u << 16);
    EXPECT_EQ(log[1].size, 32) << "a chunk of four pointers through the list's reference";
    EXPECT_EQ(log[1].allocator, 2u);
    EXPECT_EQ(deferred.Allocated(), std::vector<void*>{block.pointer});

    void* allocated = block.pointer;
    host.ClearLogs();
    // A pointer with zero items is a free. The block still holds the rest of the first request.
    block.items = 0;
    ASSERT_EQ(HandleDeferredFreeRequest(&deferred.state, &block), 0);
    EXPECT_EQ(block.pointer, nullptr);
    EXPECT_EQ(block.allocatedItems, 0);
    EXPECT_EQ(deferred.Freed(), std::vector<void*>{allocated});
    // The log need not be empty, since the first recorded free may have to make a chunk; it just
    // must not contain a release.
    for (const EngineHost::AllocationCall& call : host.AllocationLog()) {
      EXPECT_NE(call.function, EngineHost::AllocationFunction::FreeTracked) << "nothing released";
    }

    ASSERT_EQ(deferred.Request(nullptr, 0, 16, 6, &block), 0);
    EXPECT_EQ(block.pointer, nullptr);
    EXPECT_EQ(deferred.Allocated().size(), 1u) << "a zero-byte request appends nothing";
    // A pointer together with a nonzero item count asks for a resize, which is refused.
    EXPECT_EQ(deferred.Request(allocated, 2, 16, 6, &block), -1) << "resize";
    blocks.push_back(allocated);
  }
  for (void* block : blocks) {
    AllocatorRef::Reallocate(block, 1, 0, 4, 3, BackingAllocator::kNone, 1, 1);
  }
}

TEST_F(KERNLIB_SUITE(DeferredFreeAllocator), ReportsWhatItCouldNotDo) {
  Deferred deferred({4, 0}, 1, 1);  // two pointers per list
  AllocationBlock block;
  // Zero makes the very next allocation fail; -1 switches the failures off again.
  host.FailAllocationsAfter(0);
  EXPECT_EQ(deferred.Request(nullptr, 1, 8, 3, &block), -1) << "backing allocation failed";
  EXPECT_EQ(block.pointer, nullptr);
  EXPECT_TRUE(deferred.Allocated().empty());
  host.FailAllocationsAfter(-1);

  std::vector<void*> made;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(deferred.Request(nullptr, 1, 8, 3, &block), 0);
    made.push_back(block.pointer);
  }
  host.ClearLogs();
  EXPECT_EQ(deferred.Request(nullptr, 1, 8, 3, &block), -1) << "the list is full";
  EXPECT_EQ(block.pointer, nullptr);
  const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  // The block is allocated before the full list is noticed, so it has to go back to the backing or
  // nobody would know of it.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[1].pointer, log[0].pointer) << "the block it cannot record is released";
  EXPECT_EQ(deferred.state.allocations.count, 2);

  for (void* pointer : made) {
    block = {};
    block.pointer = pointer;
    ASSERT_EQ(HandleDeferredFreeRequest(&deferred.state, &block), 0);
  }
  // Both positions of the free list are taken. The refused request keeps its pointer, which tells
  // the caller that the block is still its own.
  block = {};
  block.pointer = made[0];
  EXPECT_EQ(HandleDeferredFreeRequest(&deferred.state, &block), -1);
  EXPECT_EQ(block.pointer, made[0]);
  EXPECT_EQ(deferred.state.frees.count, 2);
  for (void* pointer : made) {
    AllocatorRef::Reallocate(pointer, 1, 0, 4, 0, BackingAllocator::kNone, 1, 1);
  }
}

TEST_F(KERNLIB_SUITE(DeferredFreeAllocator), AChunkThatCannotBeMadeCountsNoPosition) {
  PointerList pointers(2, 1, {2, 0});
  int first = 0, second = 0;
  host.FailAllocationsAfter(0);
  EXPECT_FALSE(pointers.list.Append(&first));
  EXPECT_EQ(pointers.list.count, 0) << "the engine would read a position never written";
  host.FailAllocationsAfter(-1);
  // The failed append used up no position, so this pointer lands at position 0.
  ASSERT_TRUE(pointers.list.Append(&second));
  EXPECT_EQ(pointers.Pointers(), std::vector<void*>{&second});

  // Through the allocator: a free it cannot record is refused and counted
  // nowhere.
  Deferred deferred({4, 0});
  AllocationBlock block = {};
  // A free is only recorded, never carried out, so the address of a local variable will do.
  block.pointer = &first;
  host.FailAllocationsAfter(0);
  EXPECT_EQ(HandleDeferredFreeRequest(&deferred.state, &block), -1);
  host.FailAllocationsAfter(-1);
  EXPECT_EQ(block.pointer, &first);
  EXPECT_EQ(deferred.state.frees.count, 0);
}

TEST_F(KERNLIB_SUITE(DeferredFreeAllocator), ConcurrentAppendsKeepEveryPointerOnce) {
  constexpr int kThreads = 15;
  constexpr int kPerThread = 500;
  // 7500 pointers fill 1875 chunks of four; four more slots are spare.
  PointerList pointers(kThreads * kPerThread / 4 + 4, 2, {2, 0});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pointers, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread t adds the values t * 500 + 1 to t * 500 + 500. They are nonzero and distinct, so
        // after sorting, element i must be i + 1; a lost or doubled append shifts the sequence.
        EXPECT_TRUE(
            pointers.list.Append(reinterpret_cast<void*>(uintptr_t(t * kPerThread + i + 1))));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<void*> appended = pointers.Pointers();
  std::sort(appended.begin(), appended.end());
  ASSERT_EQ(appended.size(), size_t(kThreads * kPerThread));
  for (size_t i = 0; i < appended.size(); ++i) {
    ASSERT_EQ(appended[i], reinterpret_cast<void*>(uintptr_t(i + 1)));
  }
  size_t installed = 0;
  for (void** chunk : pointers.chunkSlots) installed += chunk != nullptr;
  // Threads that meet at an empty slot may each allocate a chunk, but one is installed. Equal
  // counts show that the others went back; the check must come before PointerList frees its
  // chunks.
  EXPECT_EQ(host.LiveTrackedBlocks(), installed) << "every chunk that lost its slot was freed";
  EXPECT_GE(installed, size_t(kThreads * kPerThread / 4));
}

}  // namespace
KERNLIB_ISA_END
