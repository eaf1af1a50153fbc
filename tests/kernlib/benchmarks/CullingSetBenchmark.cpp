// Instances culled per second on one core: a one-split camera, a
// four-cascade light with receiver spheres and a six-face cube light, each
// with and without LOD groups, for this set's CullInstancesJob and (from the
// SSE2 copy) for the scalar model of the tests, the scenes also with runs of
// 16 consecutive slots sharing a mesh; and the camera and cascade scenes of
// 10^5 instances on a pool of 1 to 15 job threads. Every instance is active
// and passes the layer and shadow-mode tests, so each reaches the split
// planes; no statistics, no occlusion test. Compiled once per set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kernlib/rendering/CullInstancesJob.h"
#include "kernlib/runtime/frame/KernelSet.h"
#include "tests/kernlib/benchmarks/BenchmarkHost.h"
#include "tests/kernlib/rendering/CullInstancesReference.h"
#include "tests/kernlib/rendering/CullingScene.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobThreadPool.h"
#include "tests/support/EngineHost/WorkStealingRanges.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kInstances = 8192;
// The scaling scenes: the frame's instance count, in the frame's ranges.
constexpr int32_t kThreadedInstances = 100000;
constexpr int32_t kThreadedRange = 32;
constexpr int32_t kMeshRun = 16;

// What a benchmark culls: the scene as drawn (some instances in the view,
// some not), or every instance moved out of every split, so that the split
// planes are all the job does.
enum class Placement { kScene, kOutside };

std::unique_ptr<CullingScene> MakeScene(CullingScene::ViewShape shape, bool lodGroups,
                                        Placement placement, int32_t instances = kInstances,
                                        int32_t meshRun = 1) {
  BoundHost();
  CullingScene::Options options;
  options.shape = shape;
  options.instances = instances;
  options.meshRun = meshRun;
  options.lodGroups = lodGroups;
  options.statistics = false;
  options.randomSettings = false;
  auto scene = std::make_unique<CullingScene>(options, 7);
  if (placement == Placement::kOutside) {
    for (InstanceBounds& box : scene->Store().WorldBounds()) box.centre[1] += 1e4f;
  }
  return scene;
}

void Kernel(benchmark::State& state, CullingScene::ViewShape shape, bool lodGroups,
            Placement placement, int32_t meshRun) {
  auto scene = MakeScene(shape, lodGroups, placement, kInstances, meshRun);
  CullingScene::Outputs outputs = scene->InitialOutputs();
  CullJobRecord job = scene->JobWith(outputs);
  for (auto _ : state) {
    korvo::test::WorkStealingRanges ranges(kInstances, korvo::test::RangeShape{kInstances});
    CullInstancesJob(&job, nullptr, nullptr, static_cast<JobRangeRecord*>(ranges.Record()), 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void Threads(benchmark::State& state, CullingScene::ViewShape shape) {
  const int32_t threads = int32_t(state.range(0));
  auto scene = MakeScene(shape, true, Placement::kScene, kThreadedInstances);
  CullingScene::Outputs outputs = scene->InitialOutputs();
  CullJobRecord job = scene->JobWith(outputs);
  korvo::test::JobThreadPool pool(threads);
  korvo::test::RangeShape ranges;
  ranges.batchSize = kThreadedRange;
  for (auto _ : state) {
    pool.RunShared(reinterpret_cast<korvo::test::JobFunction>(&CullInstancesJob), &job, kThreadedInstances,
                   ranges);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kThreadedInstances);
}

void Model(benchmark::State& state, CullingScene::ViewShape shape, bool lodGroups,
           Placement placement) {
  auto scene = MakeScene(shape, lodGroups, placement);
  CullingScene::Outputs outputs = scene->InitialOutputs();
  const CullJobRecord job = scene->JobWith(outputs);
  reference::CullModel model(job, [](const InstanceBounds&) { return true; });
  for (auto _ : state) {
    for (int32_t k = 0; k < kInstances; ++k) model.CullSlot(k);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

const bool kRegistered = [] {
  const struct {
    const char* name;
    CullingScene::ViewShape shape;
  } views[] = {{"camera", CullingScene::ViewShape::kCamera},
               {"cascades", CullingScene::ViewShape::kCascades},
               {"cube", CullingScene::ViewShape::kCube}};
  const std::string set = KERNLIB_BENCH_SET_NAME;
  const bool sse2Copy = set == "sse2";
  for (const auto& view : views) {
    for (bool lod : {false, true}) {
      for (Placement placement : {Placement::kScene, Placement::kOutside}) {
        const std::string suffix = std::string("/") + view.name + (lod ? "/lod" : "/nolod") +
                                   (placement == Placement::kScene ? "/scene" : "/planes");
        benchmark::RegisterBenchmark(("Cull/" + set + suffix).c_str(), &Kernel, view.shape, lod,
                                     placement, 1);
        if (sse2Copy) {
          benchmark::RegisterBenchmark(("Cull/model" + suffix).c_str(), &Model, view.shape, lod,
                                       placement);
        }
      }
    }
  }
  for (const auto& view : views) {
    benchmark::RegisterBenchmark(("Cull/" + set + "/" + view.name + "/lod/scene/runs" + std::to_string(kMeshRun)).c_str(), &Kernel,
                                 view.shape, true, Placement::kScene, kMeshRun);
  }
  for (const auto& view : {views[0], views[1]}) {
    benchmark::RegisterBenchmark(("Cull/" + set + "/" + view.name + "/lod/scene/100000").c_str(), &Threads,
                                 view.shape)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Arg(15)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
KERNLIB_ISA_END
