// Transforms per second per core: UpdateInstanceTransformsJob on a full
// update (world bounds, winding, both packed matrices and the bounding
// sphere of every instance), each set, on one job thread and on 15.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "kernlib/runtime/frame/Dispatch.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/TransformJobFixture.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobThreadPool.h"
#include "tests/support/EngineHost/WorkStealingRanges.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

// 65536 instances, which at 64 per record fill 1024 records with none left partly full.
constexpr int32_t kInstances = 1 << 16;
constexpr int32_t kEntriesPerRecord = 64;

// Measures the kernel of the given set. The store and job records use the types of KERNLIB_ISA's
// namespace whichever set is passed, so both sets must agree on the layout of these records.
void Transforms(benchmark::State& state, const kernlib::KernelSet& set) {
  const int32_t threads = int32_t(state.range(0));
  korvo::test::EngineHost host(korvo::test::EngineHost::Mode::kQuiet);
  kernlib::InitializeLibrary(&korvo::test::EngineHost::Resolve, set);
  const auto entry = reinterpret_cast<JobFunction>(
      set.entries[static_cast<int32_t>(kernlib::KernelSlot::UpdateInstanceTransformsJob)]());

  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  layout::InstanceDataStoreFixture store(kInstances);
  store.MapIdentity(kInstances);
  std::vector<float> current(16 * size_t(kInstances)), previous(16 * size_t(kInstances));
  for (float& x : current) x = value(random);
  for (float& x : previous) x = value(random);
  for (layout::InstanceBounds& box : store.LocalBounds()) {
    for (float& x : box.centre) x = value(random);
    // Shifts the random range from -10..10 to 0..20, so that no box gets a negative extent.
    for (float& x : box.extents) x = value(random) + 10.0f;
  }
  std::vector<int32_t> instances(kInstances);
  for (int32_t i = 0; i < kInstances; ++i) instances[i] = i;
  layout::TransformJobFixture job(store.Store(), &current, &previous, instances, kEntriesPerRecord);
  job.record.fullUpdate = 1;

  RangeShape shape;
  shape.batchSize = 16;  // record ranges of 16 x 64 instances
  korvo::test::JobThreadPool pool(threads);
  for (auto _ : state) {
    // Reset each time, so the check after the loop sees the last iteration's count alone.
    job.counter = 0;
    if (threads == 1) {
      // Ranges are used up as the job claims them, so every iteration needs a fresh set. A single
      // thread calls the kernel directly with job index 0, which keeps the pool's hand-over out of
      // the per-core figure.
      korvo::test::WorkStealingRanges work(job.RecordCount(), shape);
      entry(&job.record, nullptr, nullptr, work.Record(), 0);
    } else {
      pool.RunShared(entry, &job.record, job.RecordCount(), shape);
    }
    benchmark::DoNotOptimize(job.outSpheres.data());
  }
  // Guards against timing a job that skipped work: the counter must come to exactly 65536.
  if (job.counter != kInstances) state.SkipWithError("not every instance was transformed");
  state.SetItemsProcessed(state.iterations() * kInstances);
  // As a rate, this is divided by the elapsed time, which UseRealTime makes wall time. Dividing by
  // the threads as well gives the share of one core: on 15 threads an iteration counts as about
  // 4369 transforms, so perfect scaling would show the same figure as one thread.
  state.counters["transforms/s/core"] =
      benchmark::Counter(double(state.iterations()) * kInstances / threads, benchmark::Counter::kIsRate);
}

void TransformsSse2(benchmark::State& state) { Transforms(state, kernlib::sse2::kKernelSet); }
void TransformsAvx2(benchmark::State& state) { Transforms(state, kernlib::avx2::kKernelSet); }

BENCHMARK(TransformsSse2)->Arg(1)->Arg(15)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TransformsAvx2)->Arg(1)->Arg(15)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
