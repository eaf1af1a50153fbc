/*
 * Checks the three jobs that turn a view's visible instances into draw commands: building the
 * visible lists, allocating the output and emitting the commands. Most tests hand all three to
 * RunAndCheckView, whose result tells whether the view got space in the shared indirect buffers;
 * otherwise it is drawn directly. Two tests run only the list and allocation jobs, in that order,
 * because the allocation reads the entry counts the list job wrote. The shared counters are the
 * state views compete for, and the last test lets many allocate at once.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kernlib/rendering/AllocateDrawOutputJob.h"
#include "kernlib/rendering/EmitDrawCommandsJob.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/DrawOutputModel.h"
#include "tests/kernlib/rendering/ViewDrawCheck.h"
#include "tests/kernlib/rendering/ViewDrawScene.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using ::testing::ElementsAre;

constexpr int32_t kThreads = 15;

// The order is that of the pipeline: visible lists, allocation, then emission.
const ViewKernels kKernels = {AsJob(&BuildVisibleListsJob),
                              AsJob(&AllocateDrawOutputJob),
                              AsJob(&EmitDrawCommandsJob)};

// Gives ranges of the stated size and a shuffle seed, so a run has a varied but repeatable order.
RangeShape Shuffled(int32_t batch, uint32_t seed) {
  RangeShape shape;
  shape.batchSize = batch;
  shape.shuffleSeed = seed;
  return shape;
}

using KERNLIB_SUITE(DrawOutput) = KernelTest;

// Five layouts, each with one thread and with fifteen, are checked against the model. The seed
// goes up before each scene, so the ten scenes all differ, and the trace prints it to make a
// failure repeatable.
TEST_F(KERNLIB_SUITE(DrawOutput), RandomViewsMatchTheModelOnOneAndFifteenThreads) {
  const struct {
    int32_t splits;
    bool fading;
    bool extra;
  } layouts[] = {{1, false, false}, {4, true, true}, {6, true, true}, {2, true, false}, {3, false, true}};
  uint32_t seed = 1;
  for (const auto& layout : layouts) {
    for (int32_t threads : {1, kThreads}) {
      ++seed;
      SCOPED_TRACE(testing::Message() << layout.splits << " splits, fading " << layout.fading << ", extra "
                                      << layout.extra << ", " << threads << " threads, seed " << seed);
      ViewDrawScene::Options options;
      options.splitCount = layout.splits;
      options.fadingBit = layout.fading;
      options.extraBit = layout.extra;
      ViewDrawScene scene(options, seed);
      SharedBuffers shared(4000, 40000);
      ViewRun run;
      run.threads = threads;
      // The seed also picks the range size: 7 gives ranges of 1 and 8 gives ranges of 2.
      run.shape = Shuffled(1 + int32_t(seed % 7), seed);
      run.indirectVisibleCapacity = shared.visibleCapacity;
      run.indirectCommandCapacity = shared.commandCapacity;
      EXPECT_TRUE(RunAndCheckView(host, kKernels, scene, run, shared));
      // A second view of the scene reserves after the first.
      EXPECT_TRUE(RunAndCheckView(host, kKernels, scene, run, shared));
      // Without indirect space the view is direct only.
      run.indirectVisibleCapacity = 0;
      // The counters still have room from before; the capacity of 0 alone must force the direct
      // path.
      EXPECT_FALSE(RunAndCheckView(host, kKernels, scene, run, shared));
    }
  }
}

// Either shortage must be enough to move the whole view to direct drawing, so each is tried with
// plenty of the other kind left.
TEST_F(KERNLIB_SUITE(DrawOutput), AViewThatDoesNotFitTheSharedSpaceDrawsEverythingDirectly) {
  ViewDrawScene scene(ViewDrawScene::Options(), 77);
  for (const bool commandsFull : {true, false}) {
    SCOPED_TRACE(commandsFull ? "commands full" : "visible entries full");
    SharedBuffers shared(4000, 40000);
    // Leaves one free command of 4000, or ten free visible entries of 40000, which is too little
    // for this scene.
    shared.counters = commandsFull ? SharedIndirectCounters{0, 3999} : SharedIndirectCounters{39990, 0};
    ViewRun run;
    run.shape = Shuffled(3, 5);
    run.threads = kThreads;
    run.indirectVisibleCapacity = shared.visibleCapacity;
    run.indirectCommandCapacity = shared.commandCapacity;
    EXPECT_FALSE(RunAndCheckView(host, kKernels, scene, run, shared));
  }
}

// A hand-made view for the case the random views reach only by chance.
TEST_F(KERNLIB_SUITE(DrawOutput), AMeshLodFadeDrawsTheInstanceInBothLodBatchesWithOppositeFades) {
  ViewDrawScene::Options options;
  options.instances = 8;
  // The scene starts without batches, so the three added below are the only ones.
  options.batches = 0;
  options.groups = 1;
  options.splitCount = 1;
  options.fadingBit = true;
  options.extraBit = false;
  ViewDrawScene scene(options, 3);
  // Instance 0 fades from LOD 2 to the finer LOD 1 (0x80 | 0x40 | 1), fade
  // 100; instance 1 sits at LOD 1; instance 2 is culled. Instances 0 and 1
  // live in slots 3 and 2.
  scene.MeshLods() = {0xC0 | 1, 1, 1, 0, 0, 0, 0, 0};
  scene.Visibility() = {0b11, 0b10, 0, 0, 0, 0, 0, 0};
  scene.Fades() = {100, 255, 255, 255, 255, 255, 255, 255};
  for (int32_t s = 0; s < 8; ++s) scene.Store().SetBit(InstanceDataStoreFixture::kFlippedWinding, s, false);
  // The index sits above the low six bits, which hold the type. Type 2 gives a packed index of
  // 40000 + 9, and type 0 leaves it at 5.
  scene.Store().Handle()[3] = 5 << 6 | 0;  // packed index 5
  scene.Store().Handle()[2] = 9 << 6 | 2;  // type slot 1: packed index 40009
  scene.BatchInstances() = {0, 1, 2};
  // One batch per LOD, each listing the same three instances, so visibility and LOD alone decide
  // what a batch draws.
  for (int32_t lod = 0; lod < 3; ++lod) {
    DrawBatchRecord batch = {};
    batch.key.meshLodIndex = lod;
    batch.key.batchFlags = 0x20 | 0x10;
    batch.key.renderState = scene.Descriptors()[0].key;
    batch.instanceCount = 3;
    scene.BatchRecords().push_back(batch);
  }
  // The group's count and the grouped list have to be brought in line with the batches added by
  // hand.
  scene.Descriptors()[0].batchCount = 3;
  scene.GroupedBatches() = {0, 1, 2};
  SharedBuffers shared(16, 16);
  ViewDrawScene::Outputs out = scene.MakeOutputs();
  EXPECT_FALSE(RunAndCheckView(host, kKernels, scene, ViewRun(), shared, out));
  // LOD 0: nothing; LOD 1: both, ascending codes; LOD 2: instance 0 as the
  // partner of its fade, with the opposite fade.
  EXPECT_THAT(out.batchEntryCount, ElementsAre(0, 2, 1));
  // The fade goes into the top byte as its distance from 127: 100 - 127 = -27, stored as 229, and
  // 27 for the partner in LOD 2. Instance 1 doesn't fade, so its top byte is 0. It comes first
  // because 40009 is the smaller code.
  EXPECT_THAT(std::vector<uint32_t>(out.output.visibleValues, out.output.visibleValues + 3),
              ElementsAre(40009u, uint32_t(uint8_t(100 - 127)) << 24 | 5, 27u << 24 | 5));
  EXPECT_EQ(InstanceValueOf(0x7123456, 255, false), 0x123456u) << "no fade: top byte 0, index cut to 24 bits";
}

TEST_F(KERNLIB_SUITE(DrawOutput), NoCommandsStillAsksForAnEmptySortPositionArray) {
  ViewDrawScene::Options options;
  options.batches = 6;
  ViewDrawScene scene(options, 9);
  // With no instance visible, no batch has an entry and the output has no commands, although
  // indirect space is on offer.
  std::fill(scene.Visibility().begin(), scene.Visibility().end(), 0);
  SharedBuffers shared(16, 16);
  ViewRun run;
  run.indirectVisibleCapacity = 16;
  run.indirectCommandCapacity = 16;
  EXPECT_FALSE(RunAndCheckView(host, kKernels, scene, run, shared));
  const auto log = host.AllocationLog();
  // Exactly one allocation is expected, and it has size 0.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].size, 0);
}

TEST_F(KERNLIB_SUITE(DrawOutput), AGroupedEntryOfMinusOneIsNoBatch) {
  ViewDrawScene::Options options;
  options.groups = 1;
  ViewDrawScene scene(options, 21);
  ViewDrawScene::Outputs lists = scene.MakeOutputs();
  VisibleListJobRecord listJob = scene.VisibleListJob(lists);
  // The allocation job needs real entry counts, so the list job runs first on the unchanged
  // grouped list.
  JobRunner::RunShared(AsJob(&BuildVisibleListsJob), &listJob, scene.Batches(), RangeShape{}, 1);
  std::vector<int32_t>& grouped = scene.GroupedBatches();
  ASSERT_GE(grouped.size(), 2u);
  const int32_t skipped = grouped[1];
  int32_t commands = 0;
  // The expected command count is the sum of the entry counts of all batches except the one at
  // entry 1, which is taken out below.
  for (size_t e = 0; e < grouped.size(); ++e) commands += e == 1 ? 0 : lists.batchEntryCount[size_t(grouped[e])];
  ASSERT_GT(commands, 0);
  // The count job leaves -1 in the entries of a group that no batch filled.
  grouped[1] = -1;

  ViewDrawScene::Outputs out = lists;
  // No counters and no capacity are given, so every command must be direct and a single total can
  // be compared.
  DrawOutputJobRecord job = scene.OutputJob(out, 0, 0, nullptr);
  JobRunner::RunSingle(AsJob(&AllocateDrawOutputJob), &job);
  EXPECT_EQ(out.output.directCommandCount, commands);
  EXPECT_EQ(out.output.rangeCount, 1);
  // A batch that no grouped entry names gets no first command, which is marked by -1. The rest of
  // the group still forms one range.
  EXPECT_EQ(out.batchFirstCommand[size_t(skipped)], -1);
}

TEST_F(KERNLIB_SUITE(DrawOutput), ConcurrentViewsGetDisjointIndirectSpaceOrNone) {
  constexpr int32_t kViews = 12;
  std::vector<std::unique_ptr<ViewDrawScene>> scenes;
  std::vector<ViewDrawScene::Outputs> outs;
  for (int32_t v = 0; v < kViews; ++v) {
    scenes.push_back(std::make_unique<ViewDrawScene>(ViewDrawScene::Options(), 100 + v));
    outs.push_back(scenes.back()->MakeOutputs());
    VisibleListJobRecord lists = scenes.back()->VisibleListJob(outs.back());
    // The lists are built one view after another on a single thread; only the allocation is run
    // concurrently.
    JobRunner::RunShared(AsJob(&BuildVisibleListsJob), &lists, scenes.back()->Batches(),
                         RangeShape{}, 1);
  }
  // Room for about half of the views.
  SharedIndirectCounters counters = {0, 0};
  constexpr int32_t kCommandCapacity = 150;
  constexpr int32_t kVisibleCapacity = 1500;
  // The jobs are built once outs has its final size, because they write into its elements and a
  // growing vector would move those. The threads likewise take addresses in jobs only after it is
  // filled.
  std::vector<DrawOutputJobRecord> jobs;
  for (int32_t v = 0; v < kViews; ++v) {
    jobs.push_back(scenes[v]->OutputJob(outs[v], kVisibleCapacity, kCommandCapacity, &counters));
  }
  std::vector<std::thread> threads;
  for (int32_t v = 0; v < kViews; ++v) {
    // The view number is captured by value, since the loop variable changes while the threads run.
    threads.emplace_back(
        [&, v] { JobRunner::RunSingle(AsJob(&AllocateDrawOutputJob), &jobs[v]); });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::pair<int32_t, int32_t>> commandSpans, visibleSpans;
  int32_t placed = 0;
  for (int32_t v = 0; v < kViews; ++v) {
    const IndirectAllocation& a = outs[v].indirect;
    const model::Allocation wanted =
        model::ModelAllocation(jobs[v], scenes[v]->Batches(), outs[v].entryCounter, false);
    // All zeros mark a view that got no shared space. It must then have no indirect commands
    // either, and it adds no span.
    if (a.commandCount == 0 && a.visibleCount == 0 && a.commandBase == 0) {
      EXPECT_EQ(outs[v].output.indirectCommandCount, 0) << "view " << v << " fell back to direct";
      continue;
    }
    ++placed;
    // A view is placed in full or not at all, so a placed one has exactly the counts the model
    // works out.
    EXPECT_EQ(a.commandCount, wanted.indirectCommands);
    EXPECT_EQ(a.visibleCount, wanted.indirectVisible);
    EXPECT_LE(a.commandBase + a.commandCount, kCommandCapacity);
    EXPECT_LE(a.visibleBase + a.visibleCount, kVisibleCapacity);
    commandSpans.push_back({a.commandBase, a.commandBase + a.commandCount});
    visibleSpans.push_back({a.visibleBase, a.visibleBase + a.visibleCount});
  }
  // Together with the next check this makes sure that both outcomes occurred: some views were
  // placed and some fell back.
  EXPECT_GT(placed, 0);
  EXPECT_LT(placed, kViews);
  // Sorted by start, it is enough to compare neighbours. Spans are half-open, so 0 to 10 followed
  // by 10 to 25 is no overlap.
  for (auto* spans : {&commandSpans, &visibleSpans}) {
    std::sort(spans->begin(), spans->end());
    for (size_t k = 1; k < spans->size(); ++k) EXPECT_LE((*spans)[k - 1].second, (*spans)[k].first) << "overlap";
  }
}

}  // namespace
KERNLIB_ISA_END
