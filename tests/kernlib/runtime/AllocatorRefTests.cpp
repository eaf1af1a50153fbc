/*
 * Drives AllocatorRef::Reallocate through allocation, resize and free, and checks what reaches the
 * allocator that the reference selects. Engine calls are read from the host's log and custom
 * requests from the recorder's events. The recorder notes engine calls as well, so tests clear it
 * before they count. Index 70 leads to the recording allocator, index 0 follows the backing
 * allocator, and the other low indexes used here go to the engine.
 */
#include <cstring>

#include "kernlib/runtime/AllocatorRef.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/AllocationRecorder.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;

class KERNLIB_SUITE(AllocatorRef) : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    recorder = std::make_unique<AllocationRecorder>(host);
    recorder->RegisterRecordingCustom(70);
  }
  void TearDown() override {
    // The recorder's destructor detaches its observer from the host and clears the table entries
    // it registered, so it has to run before the base class tears down.
    recorder.reset();
    KernelTest::TearDown();
  }

  // Callers clear the log first. EXPECT is used because ASSERT needs a void function, so an empty
  // log has to be handled here and yields a zeroed call.
  EngineHost::AllocationCall OnlyCall() {
    const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? EngineHost::AllocationCall{} : log[0];
  }

  std::unique_ptr<AllocationRecorder> recorder;
};

TEST_F(KERNLIB_SUITE(AllocatorRef), RaisesTheAlignmentToAtLeast64) {
  const struct {
    int32_t asked;
    int32_t engine;
    uint8_t log2;
  } cases[] = {{4, 64, 6}, {8, 64, 6}, {16, 64, 6}, {64, 64, 6}, {16384, 16384, 14}};
  for (const auto& alignment : cases) {
    SCOPED_TRACE(alignment.asked);
    host.ClearLogs();
    void* block = AllocatorRef::Reallocate(nullptr, 0, 1, 4, 0, BackingAllocator::kNone, 100,
                                           alignment.asked);
    const EngineHost::AllocationCall call = OnlyCall();
    EXPECT_EQ(call.alignment, alignment.engine);
    EXPECT_EQ(call.size, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % uintptr_t(alignment.engine), 0u);
    AllocatorRef::Reallocate(block, 1, 0, 4, 0, BackingAllocator::kNone, 1, 1);

    // The recorder has also noted the engine allocation and free above, so without this the count
    // below would not be 1.
    recorder->Clear();
    block =
        AllocatorRef::Reallocate(nullptr, 0, 3, 70, 2, BackingAllocator::kNone, 8, alignment.asked);
    ASSERT_EQ(recorder->events.size(), 1u);
    // A custom request carries the alignment as a power of two: 4 is raised to 64 and arrives as
    // 6, while 16384 arrives as 14.
    EXPECT_EQ(recorder->events[0].block.log2Alignment, alignment.log2);
    AllocatorRef::Reallocate(block, 3, 0, 70, 2, BackingAllocator::kNone, 8, alignment.asked);
  }
}

TEST_F(KERNLIB_SUITE(AllocatorRef), ResolvesEachKindOfReference) {
  // Engine references: the whole word, with the backing pointer for index 0.
  const BackingAllocator engineBacking = {reinterpret_cast<void*>(uintptr_t(0x5000)), {5, 2}, 7};
  // The word holds the index in its low half and the version in its high half, so {2, 5} gives
  // 327682. Index 0 takes both from the backing reference: version 9 is dropped and {5, 2} gives
  // 131077. Index 63 ignores the backing allocator, and the pointer stays 0.
  const struct {
    uint16_t index, version;
    BackingAllocator backing;
    uint32_t word;
    uintptr_t backingPointer;
  } engineCases[] = {
      {2, 5, BackingAllocator::kNone, 2u | 5u << 16, 0},
      {0, 0, BackingAllocator::kNone, 0, 0},
      {0, 9, engineBacking, 5u | 2u << 16, 0x5000},
      {63, 1, engineBacking, 63u | 1u << 16, 0},
  };
  for (const auto& c : engineCases) {
    SCOPED_TRACE(c.word);
    host.ClearLogs();
    void* block = AllocatorRef::Reallocate(nullptr, 0, 2, c.index, c.version, c.backing, 24, 8);
    const EngineHost::AllocationCall malloc = OnlyCall();
    EXPECT_EQ(malloc.function, EngineHost::AllocationFunction::MallocTracked);
    EXPECT_EQ(malloc.size, 48);
    EXPECT_EQ(malloc.allocator, c.word);
    EXPECT_EQ(malloc.fromAllocationRoutine, 1);
    EXPECT_EQ(malloc.backing, c.backingPointer);
    host.ClearLogs();
    EXPECT_EQ(AllocatorRef::Reallocate(block, 1, 0, c.index, c.version, c.backing, 1, 1), nullptr);
    const EngineHost::AllocationCall free = OnlyCall();
    EXPECT_EQ(free.function, EngineHost::AllocationFunction::FreeTracked);
    EXPECT_EQ(free.pointer, block);
    EXPECT_EQ(free.allocator, c.word);
  }

  // Custom references: a backing reference loses its version.
  const BackingAllocator customBacking = {nullptr, {70, 3}, 0};
  const struct {
    uint16_t index, version;
    BackingAllocator backing;
    AllocatorRef seen;
  } customCases[] = {{0, 0, customBacking, {70, 0}}, {70, 3, BackingAllocator::kNone, {70, 3}}};
  // Cleared once for both cases, so the check after the loop shows that no custom request also
  // reached the engine.
  host.ClearLogs();
  for (const auto& c : customCases) {
    recorder->Clear();
    void* block = AllocatorRef::Reallocate(nullptr, 0, 5, c.index, c.version, c.backing, 12, 4);
    ASSERT_NE(block, nullptr);
    AllocatorRef::Reallocate(block, 5, 0, c.index, c.version, c.backing, 12, 4);
    ASSERT_EQ(recorder->events.size(), 2u);
    // The recorder copies the request before it serves it, so these fields are what Reallocate
    // sent and not the results.
    const AllocationBlock& allocation = recorder->events[0].block;
    EXPECT_EQ(allocation.pointer, nullptr);
    EXPECT_EQ(allocation.items, 5);
    EXPECT_EQ(allocation.allocator.index, c.seen.index);
    EXPECT_EQ(allocation.allocator.version, c.seen.version);
    EXPECT_EQ(allocation.bytesPerItem, 12);
    EXPECT_EQ(allocation.allocatedItems, 0);
    const AllocationBlock& free = recorder->events[1].block;
    EXPECT_EQ(free.pointer, block);
    EXPECT_EQ(free.items, 0);
    EXPECT_EQ(free.allocatedItems, 5);
  }
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());

  host.ClearLogs();
  EXPECT_EQ(AllocatorRef::Reallocate(nullptr, 0, 0, 4, 0, BackingAllocator::kNone, 8, 8), nullptr);
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty()) << "old 0, new 0 does nothing";
}

TEST_F(KERNLIB_SUITE(AllocatorRef), ResizesCopyTheItemsBothBlocksHold) {
  int64_t* small = static_cast<int64_t*>(
      AllocatorRef::Reallocate(nullptr, 0, 10, 4, 0, BackingAllocator::kNone, 8, 8));
  for (int i = 0; i < 10; ++i) small[i] = 100 + i;
  host.ClearLogs();
  int64_t* large = static_cast<int64_t*>(
      AllocatorRef::Reallocate(small, 10, 20, 4, 0, BackingAllocator::kNone, 8, 8));
  // Growing allocates 20 * 8 = 160 bytes and then frees the old block. The order matters because
  // the items are copied in between.
  std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].size, 160);
  EXPECT_EQ(log[1].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[1].pointer, small);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(large[i], 100 + i);
  EXPECT_EQ(large[10], int64_t(0xCDCDCDCDCDCDCDCDull)) << "nothing beyond the old items";

  int64_t* shrunk = static_cast<int64_t*>(
      AllocatorRef::Reallocate(large, 20, 10, 4, 0, BackingAllocator::kNone, 8, 8));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(shrunk[i], 100 + i);
  AllocatorRef::Reallocate(shrunk, 10, 0, 4, 0, BackingAllocator::kNone, 8, 8);
}

TEST_F(KERNLIB_SUITE(AllocatorRef), RefusalsKeepTheOldBlock) {
  // Engine failure: no copy, no free; the caller still holds the old block.
  int32_t* block = static_cast<int32_t*>(
      AllocatorRef::Reallocate(nullptr, 0, 4, 4, 0, BackingAllocator::kNone, 4, 4));
  block[0] = 42;
  // 0 makes the next engine allocation fail. The failed attempt is logged too, so a single entry
  // means that no free followed.
  host.FailAllocationsAfter(0);
  host.ClearLogs();
  EXPECT_EQ(AllocatorRef::Reallocate(block, 4, 8, 4, 0, BackingAllocator::kNone, 4, 4), nullptr);
  ASSERT_EQ(host.AllocationLog().size(), 1u);
  EXPECT_EQ(block[0], 42);
  host.FailAllocationsAfter(-1);
  AllocatorRef::Reallocate(block, 4, 0, 4, 0, BackingAllocator::kNone, 4, 4);

  // A custom allocator that refuses: allocation null, free and resize the
  // old pointer.
  recorder->customResult = -1;
  recorder->Clear();
  // The recording allocator returns customResult before it acts on the request, so this stack
  // array serves only as an address and is never freed.
  char stand[8];
  EXPECT_EQ(AllocatorRef::Reallocate(nullptr, 0, 1, 70, 0, BackingAllocator::kNone, 8, 8), nullptr);
  EXPECT_EQ(AllocatorRef::Reallocate(stand, 1, 0, 70, 0, BackingAllocator::kNone, 8, 8), stand);
  EXPECT_EQ(AllocatorRef::Reallocate(stand, 1, 2, 70, 0, BackingAllocator::kNone, 8, 8), stand);
  EXPECT_EQ(recorder->events.size(), 3u);

  // Counts a custom request cannot carry are refused before it is asked.
  recorder->Clear();
  // customResult is still -1, so an allocator that was asked would lead to the same return values.
  // Only the empty event list shows that it was not.
  const int64_t tooMany = int64_t(INT32_MAX) + 1;
  EXPECT_EQ(AllocatorRef::Reallocate(nullptr, 0, tooMany, 70, 0, BackingAllocator::kNone, 1, 8),
            nullptr);
  EXPECT_EQ(AllocatorRef::Reallocate(nullptr, 0, 1, 70, 0, BackingAllocator::kNone, tooMany, 8),
            nullptr);
  EXPECT_EQ(AllocatorRef::Reallocate(stand, tooMany, 0, 70, 0, BackingAllocator::kNone, 1, 8),
            stand);
  EXPECT_THAT(recorder->events, ::testing::IsEmpty());
}

TEST_F(KERNLIB_SUITE(AllocatorRef), AnIndexBeyondTheTableIsRefused) {
  for (const uint16_t index : {uint16_t(32768), uint16_t(65535)}) {
    SCOPED_TRACE(index);
    AllocationBlock block = {nullptr, 1, {index, 0}, 8, 0, 6, {}};
    const AllocationBlock before = block;
    // A refusal must leave the request exactly as it was, and Reallocate turns it into null.
    EXPECT_EQ(CallCustomAllocator(&block), kAllocatorNotPossible);
    EXPECT_EQ(std::memcmp(&block, &before, sizeof(block)), 0);
    EXPECT_EQ(AllocatorRef::Reallocate(nullptr, 0, 1, index, 0, BackingAllocator::kNone, 8, 8),
              nullptr);
  }
  // 32767 is the highest index accepted, one below the first refused above. The two events are the
  // allocation and its free.
  recorder->RegisterRecordingCustom(32767);
  recorder->Clear();
  void* last = AllocatorRef::Reallocate(nullptr, 0, 1, 32767, 0, BackingAllocator::kNone, 8, 8);
  EXPECT_NE(last, nullptr) << "the last entry serves";
  AllocatorRef::Reallocate(last, 1, 0, 32767, 0, BackingAllocator::kNone, 8, 8);
  EXPECT_EQ(recorder->events.size(), 2u);
}

}  // namespace
KERNLIB_ISA_END
