/*
 * One scene is driven through the three jobs in order: visible lists, then allocation, then
 * emission, each reading what the one before left in the same Outputs. Before or beside each step
 * the model computes the expected result from the same job record, and the two are compared. The
 * shared buffers and their counters outlive a view, so several views can be run against them and
 * each expectation starts from the counters' values before that view.
 */
#pragma once

// One view run through the visible-list, allocation and emission jobs (of
// one set, or the library's exports) and every output checked against the
// model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/DrawOutputModel.h"
#include "tests/kernlib/rendering/ViewDrawScene.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"

KERNLIB_ISA_BEGIN

struct ViewKernels {
  korvo::test::JobFunction visibleLists;
  korvo::test::JobFunction allocate;
  korvo::test::JobFunction emit;
};

// The kernels' entries sit in one contiguous run per batch, ascending by
// code, with the model's counts, and add up to the shared counter.
inline void ExpectEntriesOfModel(const ViewDrawScene::Outputs& out, const model::VisibleLists& lists) {
  // Batches may claim their runs in any order, as several threads can share the job, so a run's
  // start is not compared. The set of used entries proves instead that no two runs overlap.
  int32_t total = 0;
  std::set<int32_t> used;
  for (size_t b = 0; b < lists.batchEntries.size(); ++b) {
    const auto& expected = lists.batchEntries[b];
    ASSERT_EQ(out.batchEntryCount[b], int32_t(expected.size())) << "batch " << b;
    // A batch without visible instances has first entry 0, which may also be the first entry of
    // another batch, so it must not enter the set.
    if (expected.empty()) {
      EXPECT_EQ(out.batchFirstEntry[b], 0) << "batch " << b;
      continue;
    }
    for (size_t t = 0; t < expected.size(); ++t) {
      const int32_t e = out.batchFirstEntry[b] + int32_t(t);
      EXPECT_TRUE(used.insert(e).second) << "entry " << e << " given twice";
      EXPECT_EQ(out.entryCodes[e], expected[t].code) << "batch " << b << " entry " << t;
      EXPECT_EQ(out.entryInstanceCounts[e], expected[t].count) << "batch " << b << " entry " << t;
    }
    total += int32_t(expected.size());
  }
  EXPECT_EQ(out.entryCounter, total);
  // With no duplicates, the highest entry plus one equals the total only when the runs are dense.
  // Entries 0, 1 and 3 would give 4 against a total of 3.
  EXPECT_EQ(used.empty() ? 0 : *used.rbegin() + 1, total) << "entries leave a gap";
}

// Runs one view through the three jobs into `out` and checks every output
// against the model. Returns whether the view drew indirectly.
struct ViewRun {
  int32_t threads = 1;
  korvo::test::RangeShape shape;
  // A visible capacity of zero or less makes the view direct-only, whatever the command capacity
  // is.
  int32_t indirectVisibleCapacity = 0;
  int32_t indirectCommandCapacity = 0;
};

// The function returns a value, so it can use only the EXPECT macros; GoogleTest's ASSERT macros
// need a void function. A mismatch is therefore recorded and the later steps still run.
inline bool RunAndCheckView(korvo::test::EngineHost& host, const ViewKernels& kernels, ViewDrawScene& scene,
                            const ViewRun& run, SharedBuffers& shared, ViewDrawScene::Outputs& out) {
  SCOPED_TRACE("one view");
  VisibleListJobRecord lists = scene.VisibleListJob(out);
  const model::VisibleLists expectedLists = model::ModelVisibleLists(lists);
  korvo::test::JobRunner::RunShared(kernels.visibleLists, &lists, scene.Batches(), run.shape, run.threads);
  ExpectEntriesOfModel(out, expectedLists);
  for (size_t s = 0; s < expectedLists.stats.size(); ++s) {
    // The job record sets firstSplitStats to 1, so split s lands in record 1 + s and record 0 must
    // keep its zero.
    EXPECT_TRUE(model::SameBytes(out.stats[1 + s], expectedLists.stats[s])) << "split " << s;
  }
  EXPECT_EQ(out.stats[0].drawCommands, 0) << "only this view's records change";

  // This copy has to be taken before the allocation job advances the counters, because the view's
  // indirect offsets start at the old values.
  const SharedIndirectCounters before = shared.counters;
  DrawOutputJobRecord allocate =
      scene.OutputJob(out, run.indirectVisibleCapacity, run.indirectCommandCapacity, &shared.counters);
  // Clearing here leaves only the allocation job's own calls in the log that is checked below.
  host.ClearLogs();
  korvo::test::JobRunner::RunSingle(kernels.allocate, &allocate);

  const int32_t entries = out.entryCounter;
  model::Allocation expected = model::ModelAllocation(allocate, scene.Batches(), entries + 1, false);
  bool directOnly = run.indirectVisibleCapacity <= 0;
  if (!directOnly) {
    // The counters advance by the full indirect demand even when it does not fit. With 90 commands
    // used, 20 wanted and room for 100, the counter must read 110 and the view falls back to
    // direct drawing. These checks need the first model result, before it is replaced for the
    // fallback.
    EXPECT_EQ(shared.counters.commandsUsed, before.commandsUsed + expected.indirectCommands);
    EXPECT_EQ(shared.counters.visibleUsed, before.visibleUsed + expected.indirectVisible);
    // The sums are made in 64 bits so that large counters cannot overflow the comparison.
    directOnly = int64_t(before.commandsUsed) + expected.indirectCommands > run.indirectCommandCapacity ||
                 int64_t(before.visibleUsed) + expected.indirectVisible > run.indirectVisibleCapacity;
  } else {
    EXPECT_TRUE(model::SameBytes(shared.counters, before)) << "a direct-only view touches no shared counter";
  }
  if (directOnly) expected = model::ModelAllocation(allocate, scene.Batches(), entries + 1, true);
  if (run.indirectVisibleCapacity > 0) {
    const IndirectAllocation want = directOnly ? IndirectAllocation{0, 0, 0, 0}
                                               : IndirectAllocation{before.commandsUsed, expected.indirectCommands,
                                                                    before.visibleUsed, expected.indirectVisible};
    EXPECT_TRUE(model::SameBytes(out.indirect, want));
  }
  for (int32_t b = 0; b < scene.Batches(); ++b) {
    // A negative value from the model marks a batch whose first command is not compared.
    if (expected.batchFirstCommand[b] >= 0) {
      EXPECT_EQ(out.batchFirstCommand[b], expected.batchFirstCommand[b]);
    }
  }
  for (int32_t e = 0; e < entries; ++e) EXPECT_EQ(out.entryFirstVisible[e], expected.entryFirstVisible[e]);
  EXPECT_EQ(out.output.rangeCount, int32_t(expected.ranges.size()));
  // Comparing records only when the counts agree keeps a wrong count from causing reads beyond the
  // range array.
  if (out.output.rangeCount == int32_t(expected.ranges.size())) {
    model::ExpectSameRecords(out.output.ranges, expected.ranges, "range");
  }

  // Malloc: the arrays of the kinds present, always the sort positions.
  std::vector<int64_t> sizes;
  for (const auto& call : host.AllocationLog()) {
    EXPECT_EQ(call.function, korvo::test::EngineHost::AllocationFunction::Malloc);
    EXPECT_EQ(call.alignment, 4);
    EXPECT_EQ(call.allocator, 3u);
    sizes.push_back(call.size);
  }
  // The order of the requests is checked along with their sizes. For 2 direct commands with 5
  // visible values and 1 indirect command the sizes are 72, 20, 52 and 36 bytes.
  std::vector<int64_t> wantSizes;
  if (expected.directCommands > 0)
    wantSizes = {36 * int64_t(expected.directCommands), 4 * int64_t(expected.directVisible)};
  if (expected.indirectCommands > 0) wantSizes.push_back(52 * int64_t(expected.indirectCommands));
  wantSizes.push_back(12 * (int64_t(expected.directCommands) + expected.indirectCommands));
  EXPECT_EQ(sizes, wantSizes);
  if (expected.directCommands > 0) {
    EXPECT_EQ(out.output.directCommandCount, expected.directCommands);
    EXPECT_EQ(out.output.visibleValueCount, expected.directVisible);
  }
  if (expected.indirectCommands > 0) {
    EXPECT_EQ(out.output.indirectCommandCount, expected.indirectCommands);
  }
  const int32_t sortFloats = 3 * (expected.directCommands + expected.indirectCommands);
  // Positions the emission job leaves alone keep -1, which is what the comparison at the end
  // expects for commands missing from the model's map.
  std::fill(out.output.sortPositions, out.output.sortPositions + sortFloats, -1.0f);

  EmitDrawJobRecord emit =
      scene.EmitJob(out, run.indirectVisibleCapacity, shared.arguments.data(), shared.entries.data());
  const model::Emission want =
      model::ModelEmission(emit, expected.directCommands, expected.indirectCommands, expected.directVisible);
  korvo::test::JobRunner::RunShared(kernels.emit, &emit, scene.Batches(), run.shape, run.threads);
  model::ExpectSameRecords(out.output.directCommands, want.direct, "direct command");
  model::ExpectSameRecords(out.output.indirectCommands, want.indirect, "indirect command");
  EXPECT_EQ(std::vector<uint32_t>(out.output.visibleValues, out.output.visibleValues + expected.directVisible),
            want.visibleValues);
  // The indexes count from the start of the shared buffer, not from this view's first command.
  for (const auto& [index, arguments] : want.arguments) {
    EXPECT_TRUE(model::SameBytes(shared.arguments[index], arguments)) << "arguments " << index;
  }
  for (const auto& [index, entry] : want.visible) {
    EXPECT_TRUE(model::SameBytes(shared.entries[index], entry)) << "visible entry " << index;
  }
  for (int32_t f = 0; f < sortFloats; f += 3) {
    // The map is keyed by the position's first float, so command 2 is found under 6.
    const auto found = want.sortPositions.find(f);
    const std::vector<float> position(out.output.sortPositions + f, out.output.sortPositions + f + 3);
    EXPECT_EQ(position, found == want.sortPositions.end() ? std::vector<float>(3, -1.0f) : found->second)
        << "sort position " << f / 3;
  }
  // A view that had indirect room but produced no indirect command counts as direct.
  return !directOnly && expected.indirectCommands > 0;
}

// This form suits callers that need only the checks, since the outputs are dropped on return.
inline bool RunAndCheckView(korvo::test::EngineHost& host, const ViewKernels& kernels, ViewDrawScene& scene,
                            const ViewRun& run, SharedBuffers& shared) {
  ViewDrawScene::Outputs out = scene.MakeOutputs();
  return RunAndCheckView(host, kernels, scene, run, shared, out);
}

KERNLIB_ISA_END
