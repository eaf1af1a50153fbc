// Visible instances emitted per second on one core: one view of 10^4 or
// 10^5 instances (about two thirds visible, four splits with the fading and
// the extra bit, batches of up to 80 instances in 8 render state groups)
// through this set's BuildVisibleListsJob, AllocateDrawOutputJob and
// EmitDrawCommandsJob, indirect where the groups allow it. Compiled once per
// set.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernlib/rendering/AllocateDrawOutputJob.h"
#include "kernlib/rendering/EmitDrawCommandsJob.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "tests/kernlib/benchmarks/BenchmarkHost.h"
#include "tests/kernlib/rendering/ViewDrawScene.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/WorkStealingRanges.h"

KERNLIB_ISA_BEGIN
namespace {

JobRangeRecord* AllAtOnce(korvo::test::WorkStealingRanges& ranges) {
  return static_cast<JobRangeRecord*>(ranges.Record());
}

void EmitView(benchmark::State& state, int32_t instances) {
  korvo::test::EngineHost& host = BoundHost();
  // The engine serves Malloc from memory it keeps; without this the C
  // library maps and unmaps the larger output arrays on every frame and the
  // page faults swamp the jobs.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  ViewDrawScene::Options options;
  options.instances = instances;
  options.batches = instances / 40;
  options.groups = 8;
  options.maxBatchInstances = 80;
  auto scene = std::make_unique<ViewDrawScene>(options, 5);
  ViewDrawScene::Outputs out = scene->MakeOutputs();
  std::vector<IndirectDrawArgs> arguments(scene->BatchInstances().size() + 1);
  std::vector<IndirectVisibleEntry> entries(scene->BatchInstances().size() + 1);
  SharedIndirectCounters counters = {0, 0};
  VisibleListJobRecord lists = scene->VisibleListJob(out);
  DrawOutputJobRecord allocate =
      scene->OutputJob(out, int32_t(entries.size()), int32_t(arguments.size()), &counters);
  EmitDrawJobRecord emit = scene->EmitJob(out, allocate.indirectVisibleCapacity, arguments.data(), entries.data());
  const int32_t batches = scene->Batches();
  int64_t emitted = 0;
  for (auto _ : state) {
    out.entryCounter = 0;
    counters = {0, 0};
    korvo::test::WorkStealingRanges listRanges(batches, korvo::test::RangeShape{batches});
    BuildVisibleListsJob(&lists, nullptr, nullptr, AllAtOnce(listRanges), 0);
    AllocateDrawOutputJob(&allocate, nullptr, nullptr, nullptr, 0);
    korvo::test::WorkStealingRanges emitRanges(batches, korvo::test::RangeShape{batches});
    EmitDrawCommandsJob(&emit, nullptr, nullptr, AllAtOnce(emitRanges), 0);
    benchmark::ClobberMemory();
    emitted += out.output.visibleValueCount + (out.indirect.visibleCount > 0 ? out.indirect.visibleCount : 0);
    state.PauseTiming();
    host.ReleasePlainBlocks();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(emitted);
}

const bool kRegistered = [] {
  const std::string set = KERNLIB_BENCH_SET_NAME;
  for (int32_t instances : {10000, 100000}) {
    benchmark::RegisterBenchmark(("DrawOutput/emit/" + set + "/" + std::to_string(instances)).c_str(), &EmitView,
                                 instances);
  }
  return true;
}();

}  // namespace
KERNLIB_ISA_END
