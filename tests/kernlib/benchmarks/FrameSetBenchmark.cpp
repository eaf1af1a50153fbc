// A whole frame: the frame of FrameScene (instances created, described and
// moved, meshes registered, draws batched and laid out, a camera and a
// two-cascade shadow view each set up, culled, listed, allocated and
// emitted, one after the other) with 10^4 or 10^5 renderers, through this
// set's own kernels and the test host's engine functions, its parallel jobs
// on a pool of 1 to 15 job threads. Reports the frame's time and the visible
// instances both views emit per second. Compiled once per set.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kernlib/rendering/AllocateDrawOutputJob.h"
#include "kernlib/rendering/CullInstancesJob.h"
#include "kernlib/rendering/DrawBatches.h"
#include "kernlib/rendering/EmitDrawCommandsJob.h"
#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "kernlib/rendering/MeshDescriptors.h"
#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "tests/kernlib/benchmarks/BenchmarkHost.h"
#include "tests/kernlib/rendering/FrameScene.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobThreadPool.h"

KERNLIB_ISA_BEGIN
namespace {

template <typename Job>
korvo::test::JobFunction AsJob(Job job) {
  return reinterpret_cast<korvo::test::JobFunction>(job);
}

FrameKernels SetKernels() {
  return {&AssignInstanceHandles,         AsJob(&UpdateInstanceDataJob),   AsJob(&UpdateInstanceTransformsJob),
          AsJob(&RegisterMeshDescriptorsJob), &AddBatchedDraws,            AsJob(&CountBatchDrawsJob),
          AsJob(&AssignBatchInstancesJob),    &SetupViewCulling,           AsJob(&CullInstancesJob),
          AsJob(&BuildVisibleListsJob),       AsJob(&AllocateDrawOutputJob), AsJob(&EmitDrawCommandsJob)};
}

// `wholeFrame`: from the handles on; otherwise only what the views do
// every frame (set-up, culling, lists, allocation, emission), with the
// instances and batches of the frame already in place.
void Frame(benchmark::State& state, int32_t instances, bool wholeFrame, int32_t threads) {
  BoundHost();
  // The engine serves Malloc from memory it keeps (see the draw output
  // benchmark).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  const FrameDescription description(instances, 27);
  const FrameKernels kernels = SetKernels();
  korvo::test::JobThreadPool pool(threads);
  int64_t emitted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<FrameScene>(description, threads);
    scene->UseThreadPool(&pool);
    if (!wholeFrame) scene->Prepare(kernels);
    state.ResumeTiming();
    if (wholeFrame) scene->Prepare(kernels);
    scene->DrawViews(kernels);
    benchmark::ClobberMemory();
    state.PauseTiming();
    emitted += scene->EmittedInstances();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(emitted);
}

const bool kRegistered = [] {
  const std::string set = KERNLIB_BENCH_SET_NAME;
  const auto add = [&](bool wholeFrame, int32_t instances, int32_t threads) {
    const std::string name = std::string("Frame/") + (wholeFrame ? "whole/" : "views/") + set + "/" +
                             std::to_string(instances) + "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), &Frame, instances, wholeFrame, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  for (int32_t instances : {10000, 100000}) add(true, instances, 1);
  add(false, 10000, 1);
  for (int32_t threads : {1, 2, 4, 8, 15}) add(false, 100000, threads);
  return true;
}();

}  // namespace
KERNLIB_ISA_END
