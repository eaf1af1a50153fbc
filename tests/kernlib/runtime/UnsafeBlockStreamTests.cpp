/*
 * Runs the set-up, free and release jobs of a block stream one at a time and reads the outcome
 * from the stream record, the host's allocation log and the events of a recording allocator. A
 * set-up job takes a count from a list, an array or a plain number and gives the stream a zeroed
 * array of 24-byte ranges. The free and release jobs walk the block chains, then give back the
 * range array, and last the record that led to both. Tests clean up by hand what a job is expected
 * to leave allocated.
 */
#include <cstring>
#include <vector>

#include "kernlib/runtime/UnsafeBlockStream.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/AllocationRecorder.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;

using KERNLIB_SUITE(UnsafeBlockStream) = KernelTest;

// The jobs share a five-parameter signature, which is cast to the runner's function type here in
// one place.
void RunJob(void (*job)(void*, void*, void*, JobRangeRecord*, int32_t), void* jobData) {
  korvo::test::JobRunner::RunSingle(reinterpret_cast<korvo::test::JobFunction>(job), jobData);
}

template <typename T>
bool SameBytes(const T& left, const T& right) {
  // Compares padding and reserved bytes as well, so both sides have to be initialized in full.
  return std::memcmp(&left, &right, sizeof(T)) == 0;
}

// Describes the memory of the stream record itself: one item, already allocated, at 2^4 = 16-byte
// alignment. A set-up job finds its stream through the pointer in this block, and a release job
// uses the same block to free the record.
AllocationBlock StreamBlock(UnsafeBlockStream* stream, AllocatorRef ref) {
  AllocationBlock block = {};
  block.pointer = stream;
  block.items = 1;
  block.allocator = ref;
  block.bytesPerItem = sizeof(UnsafeBlockStream);
  block.allocatedItems = 1;
  block.log2Alignment = 4;
  return block;
}

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), SetUpAllocatesAndZeroesTheRangeArray) {
  UnsafeBlockStream stream = {};
  // The list has a length but no memory: the set-up takes the length as its count and must not
  // read items. Three ranges of 24 bytes make the 72 bytes expected below.
  UnsafeArrayList list = {nullptr, 3, 0, {}, 0};
  BlockStreamSetupJobData job = {StreamBlock(&stream, {4, 9}), &list, 0};
  RunJob(&BlockStreamSetupFromListJobA, &job);

  const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].size, 72);
  EXPECT_EQ(log[0].alignment, 64);
  EXPECT_EQ(log[0].allocator, 4u) << "allocated with the index alone";
  // The stored block keeps the full reference {4, 9}, although the allocation itself was logged
  // with the index alone.
  const AllocationBlock expected = {log[0].pointer, 3, {4, 9}, 24, 3, 6, {}};
  EXPECT_TRUE(SameBytes(stream.ranges, expected));
  EXPECT_EQ(stream.rangeCount, 3);
  const std::vector<unsigned char> zeros(72, 0);
  EXPECT_EQ(std::memcmp(stream.ranges.pointer, zeros.data(), 72), 0);
  // The stream is a local variable, so the range array is the one thing to free.
  AllocatorRef::Reallocate(stream.ranges.pointer, 1, 0, 4, 0, BackingAllocator::kNone, 1, 1);
}

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), EachSetUpReadsItsOwnCountAndSkipsEmptyOnes) {
  const int32_t counts[] = {5, 99};
  const int32_t zero[] = {0};
  const int32_t negative = -4;
  UnsafeArrayList emptyList = {nullptr, 0, 0, {}, 0};
  const struct {
    void (*job)(void*, void*, void*, JobRangeRecord*, int32_t);
    const void* source;
    int32_t arrayLength;
    int32_t ranges;  // 0: nothing is done
  } cases[] = {
      {&BlockStreamSetupFromArrayJobA, counts, 2, 5},
      {&BlockStreamSetupFromArrayJobB, counts, 2, 5},
      {&BlockStreamSetupFromArrayJobA, counts, 0, 0},
      {&BlockStreamSetupFromArrayJobB, zero, 1, 0},
      {&BlockStreamSetupFromListJobB, &emptyList, 0, 0},
      {&BlockStreamSetupFromCountJob, &counts[1], 0, 99},
      {&BlockStreamSetupFromCountJob, &negative, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ranges);
    host.ClearLogs();
    UnsafeBlockStream stream = {};
    // Clears padding too, since the untouched stream is compared byte by byte.
    std::memset(&stream, 0, sizeof(stream));
    const UnsafeBlockStream before = stream;
    BlockStreamSetupJobData job = {StreamBlock(&stream, {2, 0}), c.source, c.arrayLength};
    RunJob(c.job, &job);
    if (c.ranges == 0) {
      EXPECT_TRUE(SameBytes(stream, before));
      EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
      continue;
    }
    EXPECT_EQ(stream.rangeCount, c.ranges);
    EXPECT_EQ(stream.ranges.allocatedItems, c.ranges);
    AllocatorRef::Reallocate(stream.ranges.pointer, 1, 0, 2, 0, BackingAllocator::kNone, 1, 1);
  }
}

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), CustomSetUpKeepsTheBlockAsAnswered) {
  AllocationRecorder recorder(host);
  recorder.RegisterRecordingCustom(70);
  UnsafeBlockStream stream = {};
  const int32_t count = 4;
  BlockStreamSetupJobData job = {StreamBlock(&stream, {70, 2}), &count, 0};
  RunJob(&BlockStreamSetupFromCountJob, &job);
  ASSERT_EQ(recorder.events.size(), 1u);
  // The recorded event shows the block as it was asked for, with a null pointer and 0 allocated
  // items. The stream must hold the block as the allocator filled it in, with a pointer and 4
  // allocated items.
  const AllocationBlock asked = {nullptr, 4, {70, 2}, 24, 0, 6, {}};
  EXPECT_TRUE(SameBytes(recorder.events[0].block, asked));
  EXPECT_EQ(stream.ranges.allocatedItems, 4);
  EXPECT_NE(stream.ranges.pointer, nullptr);
  std::free(stream.ranges.pointer);

}

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), ARefusedRangeArrayLeavesTheStreamWithoutRanges) {
  AllocationRecorder recorder(host);
  recorder.RegisterRecordingCustom(70);
  // Makes the recording allocator answer with an error and deliver no memory.
  recorder.customResult = -1;
  UnsafeBlockStream refused = {};
  const int32_t count = 4;
  BlockStreamSetupJobData job = {StreamBlock(&refused, {70, 2}), &count, 0};
  RunJob(&BlockStreamSetupFromCountJob, &job);
  const AllocationBlock asked = {nullptr, 4, {70, 2}, 24, 0, 6, {}};
  EXPECT_TRUE(SameBytes(refused.ranges, asked)) << "kept as the allocator returned it";
  // The block still says 4 items after the refusal, so rangeCount is the field that tells a reader
  // there are no ranges.
  EXPECT_EQ(refused.rangeCount, 0);

  // The release hands the allocator no range block: with its null pointer
  // it would read as a request to allocate. The record itself is owned by
  // nobody here.
  recorder.Clear();
  AllocationBlock release = StreamBlock(&refused, {1, 0});
  RunJob(&BlockStreamReleaseJob, &release);
  EXPECT_TRUE(recorder.events.empty());

  // Now the count claims ranges while the pointer is still null: the release has to go by the
  // pointer. The job block is built anew because a release zeroes it.
  refused.rangeCount = 2;
  release = StreamBlock(&refused, {1, 0});
  RunJob(&BlockStreamReleaseJob, &release);
  EXPECT_TRUE(recorder.events.empty()) << "a counted range array without memory";
}

// A stream with two chains of three and one blocks, its range array and its
// record, all made through `blocks` and `records`.
struct MadeStream {
  // The first bytes of each 4096-byte block hold the link to the next one. Blocks 0, 1 and 2 form
  // the first chain and block 3 the last; the null head between them checks that an empty chain
  // does not end the walk.
  MadeStream(AllocatorRef blocks, AllocatorRef records) {
    auto make = [](AllocatorRef ref, int64_t bytes) {
      return AllocatorRef::Reallocate(nullptr, 0, 1, ref.index, ref.version,
                                      BackingAllocator::kNone, bytes, 16);
    };
    for (int i = 0; i < 4; ++i) chainBlocks.push_back(make(blocks, 4096));
    *static_cast<void**>(chainBlocks[0]) = chainBlocks[1];
    *static_cast<void**>(chainBlocks[1]) = chainBlocks[2];
    *static_cast<void**>(chainBlocks[2]) = nullptr;
    *static_cast<void**>(chainBlocks[3]) = nullptr;
    heads[0] = chainBlocks[0];
    heads[1] = nullptr;
    heads[2] = chainBlocks[3];
    // The record and the range array are allocated by index alone, while their blocks keep the
    // full reference. The frees are expected to use the same bare index.
    const AllocatorRef recordsByIndex = {records.index, 0};
    stream =
        static_cast<UnsafeBlockStream*>(make(recordsByIndex, int64_t(sizeof(UnsafeBlockStream))));
    std::memset(stream, 0, sizeof(*stream));
    stream->blockAllocator = blocks;
    // Points into this object, so a MadeStream must not be copied or moved while its stream is in
    // use.
    stream->chainHeads = heads;
    stream->chainCount = 3;
    // Two ranges of 24 bytes fill the 48 bytes allocated.
    stream->ranges = {make(recordsByIndex, 48), 2, records, 24, 2, 6, {}};
    stream->rangeCount = 2;
    // Kept outside the record, because the tests compare this pointer after the record has been
    // freed.
    rangeArray = stream->ranges.pointer;
    jobBlock = StreamBlock(stream, records);
  }

  std::vector<void*> chainBlocks;
  void* heads[3];
  UnsafeBlockStream* stream;
  void* rangeArray;
  AllocationBlock jobBlock;
};

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), ReleaseFreesChainsThenRangesThenTheRecord) {
  for (auto job : {&BlockStreamFreeJob, &BlockStreamReleaseJob}) {
    MadeStream made({5, 7}, {3, 8});
    host.ClearLogs();
    RunJob(job, &made.jobBlock);
    const std::vector<EngineHost::AllocationCall> log = host.AllocationLog();
    // The order is forced by where the pointers live: each link is read before its block goes, and
    // the record holds the chain heads and the range block, so it must go last.
    const void* expectedOrder[] = {made.chainBlocks[0], made.chainBlocks[1], made.chainBlocks[2],
                                   made.chainBlocks[3], made.rangeArray,     made.stream};
    // Chain blocks are freed with index and version, 5 + (7 << 16) = 458757. The range array and
    // the record are freed with the index 3 alone, without their version 8.
    const uint32_t expectedWords[] = {
        5u | 7u << 16, 5u | 7u << 16, 5u | 7u << 16, 5u | 7u << 16, 3u, 3u};
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log[i].function, EngineHost::AllocationFunction::FreeTracked);
      EXPECT_EQ(log[i].pointer, expectedOrder[i]);
      EXPECT_EQ(log[i].allocator, expectedWords[i]);
    }
    // The job clears its own block, so that no pointer to the freed record remains in it.
    const AllocationBlock zero = {};
    EXPECT_TRUE(SameBytes(made.jobBlock, zero));
  }
}

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), ReleaseThroughOwnerlessAndCustomReferences) {
  // Index 1 frees no range array and no record, but every chain block.
  {
    MadeStream made({2, 0}, {1, 0});
    host.ClearLogs();
    RunJob(&BlockStreamReleaseJob, &made.jobBlock);
    // Just the four chain blocks are freed, as their reference has index 2. The other two
    // allocations are given back by hand below.
    EXPECT_EQ(host.AllocationLog().size(), 4u);
    const AllocationBlock zero = {};
    EXPECT_TRUE(SameBytes(made.jobBlock, zero));
    AllocatorRef::Reallocate(made.rangeArray, 1, 0, 1, 0, BackingAllocator::kNone, 1, 1);
    AllocatorRef::Reallocate(made.stream, 1, 0, 1, 0, BackingAllocator::kNone, 1, 1);
  }
  // Custom references get the range block and the job block themselves,
  // with items 0; the chain blocks go through the reallocation routine.
  {
    AllocationRecorder recorder(host);
    recorder.RegisterRecordingCustom(70);
    MadeStream made({70, 4}, {70, 5});
    // Both blocks are copied before the job runs, since it frees the record and clears the job
    // block. Setting items to 0 turns a copy into the free request the allocator should see.
    AllocationBlock rangeBlock = made.stream->ranges;
    AllocationBlock recordBlock = made.jobBlock;
    rangeBlock.items = 0;
    recordBlock.items = 0;
    // Building the stream already went through the recording allocator, so those events are
    // dropped first.
    recorder.Clear();
    RunJob(&BlockStreamFreeJob, &made.jobBlock);
    ASSERT_EQ(recorder.events.size(), 6u);
    for (int i = 0; i < 4; ++i) {
      // The block appears as 4096 items of one byte at 2^6 = 64-byte alignment.
      const AllocationBlock chainFree = {made.chainBlocks[size_t(i)], 0, {70, 4}, 1, 4096, 6, {}};
      EXPECT_TRUE(SameBytes(recorder.events[size_t(i)].block, chainFree)) << i;
    }
    EXPECT_TRUE(SameBytes(recorder.events[4].block, rangeBlock));
    EXPECT_TRUE(SameBytes(recorder.events[5].block, recordBlock));
  }
}

TEST_F(KERNLIB_SUITE(UnsafeBlockStream), ReleaseOfNoStreamDoesNothing) {
  for (auto job : {&BlockStreamFreeJob, &BlockStreamReleaseJob}) {
    AllocationBlock block = {};
    // A nonzero field beside the null pointer shows that the job returns early: it does not even
    // clear the block.
    block.items = 3;
    const AllocationBlock before = block;
    RunJob(job, &block);
    EXPECT_TRUE(SameBytes(block, before));
  }
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
}

}  // namespace
KERNLIB_ISA_END
