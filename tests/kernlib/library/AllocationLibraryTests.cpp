// The allocation kernels as the engine reaches them: through their exports,
// with the engine's functions and custom allocators called back across the
// library boundary (kernlib.dll under Wine, the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/runtime/DisposalJobs.h"
#include "kernlib/runtime/GrowingArenaAllocator.h"
#include "kernlib/runtime/SlotBitmapAllocator.h"
#include "kernlib/runtime/UnsafeBlockStream.h"
#include "kernlib/runtime/frame/LibraryStatics.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::DraskAbortError;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
namespace layout = kernlib::KERNLIB_ISA;

using AllocatorFunction = int32_t (*)(void*, layout::AllocationBlock*);

// Each string is the name a kernel is exported under. Export cannot check the function type asked
// for, so a name and the type used with it have to change together.
const char kHandleArenaRequest[] = "cf20d690c33ab495d44c548cd6a31428";
const char kHandleSlotBitmapRequest[] = "2434a4c10d01dbab5e7438b2b580d1d1";
const char kBitArrayFreeJob[] = "9ec4cbd609d0ce32be9a43e477fa08be";
const char kBlockStreamSetupFromCountJob[] = "b78f808503c8b5fe97a83e833bd5871d";
const char kBlockStreamReleaseJob[] = "ca60ab232d19a9f4380a530fa0d222cf";

class AllocationLibrary : public InitializedLibraryTest {
 protected:
  // This is the memory in which the library looks up custom allocators by index, so an entry
  // written here takes effect in its kernels.
  layout::CustomAllocatorEntry* Table() {
    return static_cast<layout::CustomAllocatorEntry*>(
        host.SharedMemoryBlock(kernlib::kCustomAllocatorTableKey));
  }
};

// The engine's own allocation functions, as the test allocates and frees
// what the library would hold.
auto MallocTracked() {
  return reinterpret_cast<void* (*)(int64_t, int32_t, uint32_t, int32_t, uintptr_t)>(
      EngineHost::Resolve("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked"));
}
auto FreeTracked() {
  return reinterpret_cast<void (*)(void*, uint32_t)>(
      EngineHost::Resolve("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::FreeTracked"));
}

// Logs every request it gets and refuses it.
std::vector<layout::AllocationBlock> gRequests;
int32_t RefusingAllocator(void*, layout::AllocationBlock* block) {
  // Copied, because the block belongs to the caller and need not outlive the call.
  gRequests.push_back(*block);
  return -1;
}

TEST_F(AllocationLibrary, ArenaGrowsThroughTheEngineAcrossTheBoundary) {
  const auto arenaRequest = library.Export<AllocatorFunction>(kHandleArenaRequest);
  ASSERT_NE(arenaRequest, nullptr);
  // The request of 3 * 500 = 1500 bytes cannot fit in these 1024, which forces the arena to ask
  // the engine for a second block.
  alignas(64) static char first[1024];
  layout::ArenaBlock blocks[4] = {};
  layout::GrowingArenaAllocator arena = {};
  arena.blocks = blocks;
  // The backing pointer is a made-up number that is only passed on and compared in the log, so
  // nothing may read through it.
  arena.backing = {reinterpret_cast<void*>(uintptr_t(0x1234)), {5, 6}, 0};
  blocks[0].start = first;
  blocks[0].size = sizeof(first);

  layout::AllocationBlock request = {};
  request.items = 3;
  request.bytesPerItem = 500;
  request.log2Alignment = 3;
  ASSERT_EQ(arenaRequest(&arena, &request), 0);
  ASSERT_EQ(arena.lastBlock, 1);
  EXPECT_EQ(request.pointer, blocks[1].start);
  const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].size, 2048);
  EXPECT_EQ(log[0].alignment, 16384);
  // The allocator travels as one number, index in the low 16 bits and version above: {5, 6}
  // becomes 0x60005. The free below has to pass the same number.
  EXPECT_EQ(log[0].allocator, 5u | 6u << 16);
  EXPECT_EQ(log[0].fromAllocationRoutine, 1);
  EXPECT_EQ(log[0].backing, 0x1234u);
  // The engine releases its arena's blocks.
  FreeTracked()(blocks[1].start, 5u | 6u << 16);
}

TEST_F(AllocationLibrary, SlotBitmapAnswersThroughItsExport) {
  const auto slotRequest = library.Export<AllocatorFunction>(kHandleSlotBitmapRequest);
  ASSERT_NE(slotRequest, nullptr);
  static layout::SlotBitmapAllocator slots;
  std::memset(&slots, 0, sizeof(slots));
  // A made-up address: the allocator only computes with it, and no slot is ever read or written.
  slots.base = reinterpret_cast<char*>(uintptr_t(1) << 40);
  slots.log2SlotSize = 6;
  slots.wordsInUse = 1;
  // Slots 0 to 2 are taken. The request needs 4 * 4 = 16 bytes, so one 64-byte slot is enough:
  // slot 3, at base + 192. It has room for 64 / 4 = 16 items, and its bit turns 0x7 into 0xF.
  slots.occupancy[0] = 0x7;
  slots.budget = 1 << 20;
  layout::AllocationBlock request = {};
  request.items = 4;
  request.bytesPerItem = 4;
  ASSERT_EQ(slotRequest(&slots, &request), 0);
  EXPECT_EQ(request.pointer, slots.base + 3 * 64);
  EXPECT_EQ(request.allocatedItems, 16);
  EXPECT_EQ(slots.occupancy[0], 0xFu);
}

TEST_F(AllocationLibrary, DisposalAndBlockStreamJobsCallBackIntoTheEngine) {
  // The list is global, so requests from an earlier test would spoil the count.
  gRequests.clear();
  Table()[90] = {&RefusingAllocator, nullptr};

  // A bit array whose header a custom allocator refuses to free.
  const auto bitArrayFree = library.Export<JobFunction>(kBitArrayFreeJob);
  ASSERT_NE(bitArrayFree, nullptr);
  layout::UnsafeBitArray header = {};
  // 512 bits take 64 bytes. The block is allocated as index 2, version 1, to match
  // header.allocator, since the host reports a free that names another allocator.
  header.words = static_cast<uint64_t*>(MallocTracked()(64, 64, 2u | 1u << 16, 1, 0));
  header.length = 512;
  header.allocator = {2, 1};
  // The header is a local variable, so its free must not reach the engine. It goes to entry 90
  // instead, whose refusal leaves the header readable for the checks below.
  layout::BitArrayFreeJobData job = {&header, {90, 7}};
  korvo::test::JobRunner::RunSingle(bitArrayFree, &job);
  std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  // The first entry is the test's own allocation; the job adds only the free of the words.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[1].allocator, 2u | 1u << 16);
  ASSERT_EQ(gRequests.size(), 1u);
  EXPECT_EQ(gRequests[0].pointer, &header);
  EXPECT_EQ(gRequests[0].allocator.index, 90);
  EXPECT_EQ(gRequests[0].allocator.version, 7);
  EXPECT_EQ(gRequests[0].bytesPerItem, 24);
  // The header is cleared even though its own free was refused.
  EXPECT_EQ(header.words, nullptr);
  EXPECT_EQ(header.allocator.index, 0);

  job.pointer = nullptr;
  EXPECT_THROW(korvo::test::JobRunner::RunSingle(bitArrayFree, &job), DraskAbortError);
  ASSERT_EQ(host.Aborts().size(), 1u);
  EXPECT_EQ(host.Aborts()[0].message,
            "UnsafeBitArray has yet to be created or has been destroyed!");

  // A block stream set up and released through engine allocator 4.
  layout::UnsafeBlockStream stream = {};
  const int32_t ranges = 2;
  layout::BlockStreamSetupJobData setup = {};
  setup.stream.pointer = &stream;
  // Two allocators are in play: index 1 for the record and its ranges, index 4 for the blocks in
  // the chains.
  setup.stream.allocator = {1, 0};
  setup.source = &ranges;
  stream.blockAllocator = {4, 0};
  // One chain of one block. The pointer at its start is set to null because tracked memory arrives
  // filled with a pattern.
  void* heads[1] = {MallocTracked()(4096, 64, 4, 1, 0)};
  *static_cast<void**>(heads[0]) = nullptr;
  stream.chainHeads = heads;
  stream.chainCount = 1;
  // Drops the calls made so far, so the log below holds only those of the two jobs.
  host.ClearLogs();
  korvo::test::JobRunner::RunSingle(library.Export<JobFunction>(kBlockStreamSetupFromCountJob),
                                    &setup);
  EXPECT_EQ(stream.rangeCount, 2);
  EXPECT_EQ(stream.ranges.allocatedItems, 2);
  korvo::test::JobRunner::RunSingle(library.Export<JobFunction>(kBlockStreamReleaseJob),
                                    &setup.stream);
  log = host.AllocationLog();
  // Setup allocates two ranges of 24 bytes each, and release frees the one chain block. Nothing is
  // freed for index 1, so the record can be a local variable and the test frees the ranges itself.
  ASSERT_EQ(log.size(), 2u) << "the ranges and the record go through index 1";
  EXPECT_EQ(log[0].size, 48);
  EXPECT_EQ(log[0].allocator, 1u);
  EXPECT_EQ(log[1].pointer, heads[0]);
  EXPECT_EQ(setup.stream.pointer, nullptr);
  FreeTracked()(stream.ranges.pointer, 1);
  // Empties the entry so that no later request reaches the refusing allocator.
  Table()[90] = {};
}

}  // namespace
