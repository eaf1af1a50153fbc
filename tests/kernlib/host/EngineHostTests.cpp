// The engine test host is what every kernel test stands on: these tests pin
// down the engine behaviour it promises (ranges, allocation checks, abort).
#include "tests/support/EngineHost/EngineHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "tests/support/EngineHost/JobRunner.h"
#include "tests/support/EngineHost/JobThreadPool.h"
#include "tests/support/EngineHost/WorkStealingRanges.h"

namespace korvo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using RangeFunction = uint32_t (*)(void*, int32_t, int32_t*, int32_t*);
using MallocTrackedFunction = void* (*)(int64_t, int32_t, uint32_t, int32_t, uintptr_t);
using FreeTrackedFunction = void (*)(void*, uint32_t);
using AbortFunction = void (*)(const char*, const char*);
using SharedMemoryFunction = void* (*)(uint64_t, uint64_t, uint64_t, uint32_t);

// The cast is unchecked: the caller's function type must match the engine function by hand. An
// unknown name resolves to 0 and so gives a null pointer.
template <typename Function>
Function Resolved(const char* name) {
  return reinterpret_cast<Function>(EngineHost::Resolve(name));
}

// The name is looked up anew on each call, also inside the job loops below.
RangeFunction Ranges() { return Resolved<RangeFunction>("Korvo.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"); }
// The arguments are size, alignment, allocator, the allocation-routine flag and the backing value,
// in the order the log test below reads them back.
MallocTrackedFunction MallocTracked() {
  return Resolved<MallocTrackedFunction>("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked");
}
FreeTrackedFunction FreeTracked() {
  return Resolved<FreeTrackedFunction>("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::FreeTracked");
}

// A parallel job as a kernel writes it: counts how often each index is handed
// out, checking the raw answer of GetWorkStealingRange.
struct CoverageJob {
  // One counter per index, so it must have as many elements as the job's length. The counters are
  // atomic because all threads reach them through their own copies of this record.
  std::atomic<int>* hits;
  std::vector<WorkStealingRanges::Range>* seen;
  std::atomic<int>* badAnswers;
};

void CoverageJobEntry(void* data, void*, void*, void* ranges, int32_t jobIndex) {
  const auto& job = *static_cast<CoverageJob*>(data);
  int32_t begin = -1, end = -1;
  for (;;) {
    const uint32_t answer = Ranges()(ranges, jobIndex, &begin, &end);
    // Checks the full 32-bit answer: it must be exactly 1 or the host's `kFalse`, which has bits
    // set above the low byte.
    if (answer != 1 && answer != WorkStealingRanges::kFalse) job.badAnswers->fetch_add(1);
    // Only the low byte carries the answer. Comparing the whole value with 0 would never end the
    // loop, since 0x100 is not 0 but its low byte is.
    if ((answer & 0xFF) == 0) break;
    for (int32_t i = begin; i < end; ++i) job.hits[i].fetch_add(1);
  }
}

// The shape's fields are, in order, the batch size, the 64-item block rule, the 128-item limit and
// the shuffle seed, where 0 leaves the ranges ascending.
struct ShapeCase {
  const char* what;
  int32_t length;
  RangeShape shape;
};

// Each shape is checked twice: first the list of ranges on its own, then the same shape handed out
// to eight threads through the engine call, as a kernel would get it.
TEST(EngineHostRanges, EveryIndexIsHandedOutOnceInTheRequestedShape) {
  const ShapeCase cases[] = {
      {"single items", 300, {1, false, false, 0}},
      {"batches of 50", 1000, {50, false, false, 0}},
      {"batches of 100 within 64-item blocks", 1000, {100, true, false, 0}},
      {"batches of 500 of at most 128", 1000, {500, false, true, 0}},
      {"shuffled batches of 7", 999, {7, true, true, 12345}},
      {"empty", 0, {16, false, false, 0}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHost host;
    WorkStealingRanges ranges(c.length, c.shape);
    int32_t covered = 0;
    for (const auto& range : ranges.Ranges()) {
      // An empty range is never listed, so the case of length 0 must have no ranges at all.
      EXPECT_LT(range.begin, range.end);
      EXPECT_LE(range.end - range.begin, c.shape.batchSize);
      if (c.shape.within64ItemBlocks) {
        // `end` is exclusive, hence the -1: a range 0 to 64 stays in block 0, while 36 to 100
        // would touch blocks 0 and 1.
        EXPECT_EQ(range.begin / 64, (range.end - 1) / 64);
      }
      if (c.shape.atMost128Items) {
        EXPECT_LE(range.end - range.begin, 128);
      }
      covered += range.end - range.begin;
    }
    // The sum alone would miss a gap that an equal overlap makes up for; the count per index below
    // catches that.
    EXPECT_EQ(covered, c.length);

    std::vector<std::atomic<int>> hits(c.length);
    std::atomic<int> badAnswers{0};
    CoverageJob job{hits.data(), nullptr, &badAnswers};
    JobRunner::RunParallel(&CoverageJobEntry, &job, sizeof(job), c.length, c.shape, 8);
    for (int32_t i = 0; i < c.length; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_THAT(host.Errors(), IsEmpty());
  }
}

TEST(EngineHostRanges, ASeedShufflesTheRangesReproducibly) {
  const RangeShape shape{4, false, false, 99};
  // 400 items in fours make 100 ranges. The seed is fixed, so the order that must differ from the
  // ascending one is the same on every run.
  WorkStealingRanges first(400, shape), second(400, shape), ascending(400, RangeShape{4, false, false, 0});
  std::vector<int32_t> a, b, c;
  for (const auto& r : first.Ranges()) a.push_back(r.begin);
  for (const auto& r : second.Ranges()) b.push_back(r.begin);
  for (const auto& r : ascending.Ranges()) c.push_back(r.begin);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
}

// A kernel that reads the whole result register takes 0x100 for "more work".
void MisreadingJobEntry(void*, void*, void*, void* ranges, int32_t jobIndex) {
  int32_t begin = 0, end = 0;
  // Stops only on a full zero, which the host does not return. The loop therefore asks again after
  // the end, and the host breaks it off by throwing.
  while (Ranges()(ranges, jobIndex, &begin, &end) != 0) {
  }
}

TEST(EngineHostRanges, AKernelReadingMoreThanTheLowByteFailsInsteadOfHanging) {
  EngineHost host;
  int jobData = 0;
  // The exception starts inside the job entry and must still reach the thread that called
  // `RunParallel`.
  EXPECT_THROW(JobRunner::RunParallel(&MisreadingJobEntry, &jobData, sizeof(jobData), 10, RangeShape{}, 2),
               DraskAbortError);
  ASSERT_FALSE(host.Errors().empty());
  EXPECT_THAT(host.Errors()[0], HasSubstr("after GetWorkStealingRange said there was none"));
}

// `pattern` shows whether a thread got an intact record, and `seen` takes the address of that
// record under the thread's job index.
struct CopyProbe {
  uint64_t pattern;
  const void** seen;
};

void CopyProbeEntry(void* data, void*, void*, void* ranges, int32_t jobIndex) {
  auto* probe = static_cast<CopyProbe*>(data);
  probe->seen[jobIndex] = probe->pattern == 0x0123456789ABCDEFull ? data : nullptr;
  // Clearing the pattern makes sharing visible: a second thread on the same record would find 0
  // and store null, and the caller's own record would no longer hold the pattern.
  probe->pattern = 0;
  int32_t begin, end;
  // Takes all the work without doing any, so that the job ends the way a normal one does.
  while (Ranges()(ranges, jobIndex, &begin, &end) & 0xFF) {
  }
}

TEST(EngineHostJobs, EachThreadRunsItsOwnJobIndexWithItsOwnCopy) {
  EngineHost host;
  const void* seen[4] = {};
  CopyProbe probe{0x0123456789ABCDEFull, seen};
  JobRunner::RunParallel(&CopyProbeEntry, &probe, sizeof(probe), 100, RangeShape{3}, 4);
  std::set<const void*> distinct(std::begin(seen), std::end(seen));
  // Four different addresses, none of them null and none the caller's, prove one intact copy per
  // thread. A null would mean that a thread did not run or found a damaged pattern.
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_EQ(distinct.count(nullptr), 0u);
  EXPECT_EQ(distinct.count(&probe), 0u);
  EXPECT_EQ(probe.pattern, 0x0123456789ABCDEFull);
}

// Records which record each job index ran with and the thread index found
// in it; writes nothing into the record.
struct RecordProbe {
  int32_t threadIndex;
  const void** seen;
  int32_t* indexes;
};

void RecordProbeEntry(void* data, void*, void*, void* ranges, int32_t jobIndex) {
  const auto* probe = static_cast<const RecordProbe*>(data);
  // Each job index writes only its own element, so plain arrays are enough here without atomics.
  probe->seen[jobIndex] = data;
  probe->indexes[jobIndex] = probe->threadIndex;
  int32_t begin, end;
  while (Ranges()(ranges, jobIndex, &begin, &end) & 0xFF) {
  }
}

// The same probe goes through a shared run, a run with copies that carry a thread index, and a
// shared run on the pool. The entry only reads the record, which the shared runs depend on.
TEST(EngineHostJobs, SharedRecordsAreOneRecordAndCopiesCarryTheirThreadIndex) {
  EngineHost host;
  const void* seen[4] = {};
  int32_t indexes[4] = {};
  // -7 can't be a job index, so reading it back means that nobody wrote to the field.
  RecordProbe probe{-7, seen, indexes};
  JobRunner::RunShared(&RecordProbeEntry, &probe, 100, RangeShape{3}, 4);
  EXPECT_THAT(seen, ::testing::Each(&probe));
  EXPECT_THAT(indexes, ::testing::Each(-7));

  // The offset tells the runner where in each copy to store the job index. The caller's record
  // keeps its -7.
  JobRunner::RunWithThreadIndex(&RecordProbeEntry, &probe, sizeof(probe), offsetof(RecordProbe, threadIndex),
                                100, RangeShape{3}, 4);
  EXPECT_THAT(indexes, ::testing::ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(std::set<const void*>(std::begin(seen), std::end(seen)).count(&probe), 0u);
  EXPECT_EQ(probe.threadIndex, -7);

  JobThreadPool pool(4);
  // Drops the addresses from the run before, so a pool thread that never runs its entry shows up
  // as null.
  std::fill(std::begin(seen), std::end(seen), nullptr);
  pool.RunShared(&RecordProbeEntry, &probe, 100, RangeShape{3});
  EXPECT_THAT(seen, ::testing::Each(&probe));
}

// Repeated short jobs show that the pool hands out work correctly from one run to the next. 257
// items in fives leave a last range of 2, and each run has fresh counters so that a late hit from
// an earlier job cannot pass as its own.
TEST(EngineHostJobs, ThreadPoolRunsJobAfterJobOnTheSameThreads) {
  EngineHost host;
  JobThreadPool pool(4);
  for (int run = 0; run < 50; ++run) {
    std::vector<std::atomic<int>> hits(257);
    std::vector<WorkStealingRanges::Range> seen;
    std::atomic<int> badAnswers{0};
    CoverageJob job{hits.data(), &seen, &badAnswers};
    pool.RunParallel(&CoverageJobEntry, &job, sizeof(job), 257, RangeShape{5}, nullptr);
    for (std::atomic<int>& hit : hits) ASSERT_EQ(hit.load(), 1) << run;
    EXPECT_EQ(badAnswers.load(), 0);
  }
  const void* seen[4] = {};
  CopyProbe probe{0x0123456789ABCDEFull, seen};
  pool.RunParallel(&CopyProbeEntry, &probe, sizeof(probe), 100, RangeShape{3});
  EXPECT_EQ(std::set<const void*>(std::begin(seen), std::end(seen)).size(), 4u);
  EXPECT_EQ(probe.pattern, 0x0123456789ABCDEFull);

  int jobData = 0;
  // An abort on one of the pool's threads must reach the caller too, just as it does with
  // `JobRunner`.
  EXPECT_THROW(pool.RunParallel(&MisreadingJobEntry, &jobData, sizeof(jobData), 10, RangeShape{}),
               DraskAbortError);
}

TEST(EngineHostAllocation, TrackedBlocksHonourAlignmentAndAreLoggedAndFilled) {
  EngineHost host;
  std::vector<void*> blocks;
  for (int32_t alignment : {1, 16, 64, 256, 4096}) {
    void* block = MallocTracked()(100, alignment, 4, 1, 0x1234);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    // Byte 99 is the last of the 100 requested, so the fill reaches the end of the block.
    EXPECT_EQ(static_cast<unsigned char*>(block)[99], EngineHost::kFillPattern);
    blocks.push_back(block);
  }
  EXPECT_EQ(host.LiveTrackedBlocks(), 5u);
  // Blocks are freed in the order they were allocated, which is why log entry 5, the first after
  // five allocations, must name `blocks[0]`.
  for (void* block : blocks) FreeTracked()(block, 4);
  EXPECT_EQ(host.LiveTrackedBlocks(), 0u);
  const auto log = host.AllocationLog();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[0].function, EngineHost::AllocationFunction::MallocTracked);
  EXPECT_EQ(log[0].size, 100);
  EXPECT_EQ(log[0].alignment, 1);
  EXPECT_EQ(log[0].allocator, 4u);
  EXPECT_EQ(log[0].fromAllocationRoutine, 1);
  EXPECT_EQ(log[0].backing, 0x1234u);
  EXPECT_EQ(log[5].function, EngineHost::AllocationFunction::FreeTracked);
  EXPECT_EQ(log[5].pointer, blocks[0]);
  EXPECT_THAT(host.Errors(), IsEmpty());
}

TEST(EngineHostAllocation, CatchesDoubleUnknownAndMismatchedFreesAndBadAlignments) {
  EngineHost host;
  void* block = MallocTracked()(32, 16, 2, 1, 0);
  void* other = MallocTracked()(32, 16, 2, 1, 0);
  int local = 0;
  // The first free is valid and the next three are each wrong in their own way: the same block
  // again, an address the host never served, and a block from allocator 2 returned to allocator 3.
  FreeTracked()(block, 2);
  FreeTracked()(block, 2);
  FreeTracked()(&local, 2);
  FreeTracked()(other, 3);
  // 24 is not a power of two, so the request gives null and an error instead of a block.
  EXPECT_EQ(MallocTracked()(32, 24, 2, 1, 0), nullptr);
  // Freeing null is accepted silently; the count of exactly four errors below depends on it.
  FreeTracked()(nullptr, 2);
  const auto errors = host.Errors();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_THAT(errors[0], HasSubstr("double free"));
  EXPECT_THAT(errors[1], HasSubstr("unknown block"));
  EXPECT_THAT(errors[2], HasSubstr("allocated with 2"));
  EXPECT_THAT(errors[3], HasSubstr("alignment 24"));
}

TEST(EngineHostAllocation, LeaksAreReportedPerAllocatorWithScratchNamed) {
  EngineHost host;
  EXPECT_EQ(host.LeakReport(), "");
  void* scratch = MallocTracked()(64, 16, EngineHost::kScratchAllocator, 0, 0);
  // The sizes 100 and 28 add up to the 128 bytes reported for allocator 4. The report gives
  // requested sizes, not sizes rounded up to the alignment.
  void* lists[] = {EngineHost::AllocateTracked(100, 64, 4), EngineHost::AllocateTracked(28, 64, 4)};
  EXPECT_EQ(host.LeakReport(), "allocator 2 (scratch): 1 block of 64 bytes; allocator 4: 2 blocks of 128 bytes");
  EXPECT_EQ(host.LiveTrackedBlocks(EngineHost::kScratchAllocator), 1u);
  EXPECT_EQ(host.LiveTrackedBlocks(4), 2u);
  FreeTracked()(scratch, EngineHost::kScratchAllocator);
  for (void* list : lists) EngineHost::ReleaseTracked(list, 4);
  EXPECT_EQ(host.LeakReport(), "");
  EXPECT_THAT(host.Errors(), IsEmpty());
}

// Quiet mode drops only the logs: live blocks are still counted and a wrong free is still an
// error. The resolver list stays empty although this test resolves names three times.
TEST(EngineHostAllocation, AQuietHostServesAndTracksBlocksButLogsNothing) {
  EngineHost host(EngineHost::Mode::kQuiet);
  void* block = MallocTracked()(4096, 256, 4, 1, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 256, 0u);
  EXPECT_EQ(host.LiveTrackedBlocks(4), 1u);
  FreeTracked()(block, 4);
  EXPECT_EQ(host.LiveTrackedBlocks(), 0u);
  int local = 0;
  FreeTracked()(&local, 2);
  EXPECT_THAT(host.AllocationLog(), IsEmpty());
  EXPECT_THAT(host.ResolverRequests(), IsEmpty());
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_THAT(host.Errors()[0], HasSubstr("unknown block"));
}

TEST(EngineHostAllocation, FaultInjectionReturnsNullAfterTheGivenSuccesses) {
  EngineHost host;
  host.FailAllocationsAfter(2);
  void* first = MallocTracked()(8, 16, 2, 1, 0);
  void* second = MallocTracked()(8, 16, 2, 1, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(MallocTracked()(8, 16, 2, 1, 0), nullptr);
  // -1 turns the injected failures off again. The failed request left no block behind, so three
  // are live afterwards.
  host.FailAllocationsAfter(-1);
  void* third = MallocTracked()(8, 16, 2, 1, 0);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(host.LiveTrackedBlocks(), 3u);
  for (void* block : {first, second, third}) FreeTracked()(block, 2);
}

TEST(EngineHostServices, SharedMemoryIsOneZeroedBlockPerKey) {
  EngineHost host;
  const auto shared = Resolved<SharedMemoryFunction>("Korvo.Drask.LowLevel.DraskCompilerService::GetOrCreateSharedMemory");
  void* a = shared(7, 0, 4096, 64);
  // The same key returns the existing block. The request is logged all the same, hence three
  // requests for two blocks.
  void* b = shared(7, 0, 4096, 64);
  void* c = shared(8, 0, 16, 16);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  // Shared memory starts as zeros up to its last byte, unlike tracked blocks, which start with the
  // fill pattern.
  EXPECT_EQ(static_cast<unsigned char*>(a)[4095], 0);
  EXPECT_EQ(host.SharedMemoryRequests().size(), 3u);
  EXPECT_EQ(host.SharedMemoryBlock(7), a);
}

TEST(EngineHostServices, PlainAllocationIsTheEnginesToFreeAndReplicateCopiesElements) {
  EngineHost host;
  using MallocFunction = void* (*)(int64_t, int32_t, int32_t);
  using ReplicateFunction = void (*)(void*, const void*, int32_t, int32_t);
  const auto malloc = Resolved<MallocFunction>("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc");
  const auto replicate =
      Resolved<ReplicateFunction>("Korvo.Collections.LowLevel.Unsafe.UnsafeUtility::MemCpyReplicate");
  auto* block = static_cast<uint32_t*>(malloc(40, 128, 3));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u);
  const uint32_t value = 0xC0FFEE11;
  // Ten copies of a 4-byte value fill the 40-byte block exactly.
  replicate(block, &value, sizeof(value), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], value);
  // Plain blocks have a count of their own and never appear among the tracked ones.
  EXPECT_EQ(host.PlainBlocks(), 1u);
  EXPECT_EQ(host.LiveTrackedBlocks(), 0u);
  // An empty request is a block too; the engine's end of frame frees both.
  EXPECT_NE(malloc(0, 4, 3), nullptr);
  EXPECT_EQ(host.PlainBlocks(), 2u);
  host.ReleasePlainBlocks();
  EXPECT_EQ(host.PlainBlocks(), 0u);
}

TEST(EngineHostServices, ResolverKnowsTheNineteenEngineFunctionsAndLogsEveryRequest) {
  EngineHost host;
  for (const std::string& name : EngineHost::EngineFunctionNames()) EXPECT_NE(EngineHost::Resolve(name.c_str()), 0u) << name;
  EXPECT_EQ(EngineHost::Resolve("Korvo.Unknown::Function"), 0u);
  EXPECT_EQ(EngineHost::EngineFunctionNames().size(), 19u);
  // 19 known names and one unknown make 20, so a failed lookup is logged too. Any further
  // `Resolve` call in this test would change the count.
  EXPECT_EQ(host.ResolverRequests().size(), 20u);
  EXPECT_EQ(host.ResolverRequests().back(), "Korvo.Unknown::Function");
}

TEST(EngineHostServices, AbortRecordsAndUnwinds) {
  EngineHost host;
  const auto abort = Resolved<AbortFunction>("drask_abort");
  try {
    // The call must not return, since a kernel has nothing sensible to do after it; the host
    // throws to leave the job. The record of the abort stays on the host after the unwinding.
    abort("System.InvalidOperationException", "UnsafeText has yet to be created or has been destroyed!");
    FAIL() << "drask_abort returned";
  } catch (const DraskAbortError& error) {
    EXPECT_EQ(error.type, "System.InvalidOperationException");
  }
  ASSERT_EQ(host.Aborts().size(), 1u);
  EXPECT_EQ(host.Aborts()[0].message, "UnsafeText has yet to be created or has been destroyed!");
}

}  // namespace
}  // namespace korvo::test
