// The SSE2 and AVX2 sets' view set-up and culling, fed the same random
// views, write the same bytes. Inputs are built with this copy's helpers.
#include <cstdint>
#include <string>

#include "kernlib/rendering/CullInstancesJob.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/CullingScene.h"
#include "tests/support/EngineHost/JobRunner.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using Scene = CullingScene;
using SetupFunction = decltype(&SetupViewCulling);

using KERNLIB_SUITE(CullingSetsAgree) = DifferentialTest;

// Twelve consecutive seeds pair each shape once with each remainder of 4, so each shape runs with
// and without LOD groups and once with occlusion. Occlusion falls on odd seeds only, hence without
// LOD groups: seed 5 gives a cube with occlusion and no groups.
Scene::Options OptionsOf(uint32_t seed) {
  const Scene::ViewShape shapes[] = {Scene::ViewShape::kCamera, Scene::ViewShape::kCascades,
                                     Scene::ViewShape::kCube};
  Scene::Options options;
  options.shape = shapes[seed % 3];
  options.instances = 700;
  options.lodGroups = seed % 2 == 0;
  options.occlusion = seed % 4 == 1;
  return options;
}

// Each set rebuilds the scene from the same seed and starts from a fresh copy of the initial
// outputs. The copy matters because the job also reads and updates the previous mesh LODs and fade
// states.
TEST_F(KERNLIB_SUITE(CullingSetsAgree), CullInstancesJob) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    const auto cull = set.Get<JobFunction>(KernelSlot::CullInstancesJob);
    // The predicate is tied to the same context address that the scene puts into the job when
    // occlusion is on, so it must be set before a job runs.
    host.SetOcclusionPredicate(Scene::OcclusionContext(), &Scene::OcclusionVisible);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      Scene scene(OptionsOf(seed), seed);
      Scene::Outputs state = scene.InitialOutputs();
      CullJobRecord job = scene.JobWith(state);
      JobRunner::RunShared(cull, &job, scene.Instances(), RangeShape{3, false, false, seed}, 4);
      outputs.Add(state.visibility);
      outputs.Add(state.meshLods);
      outputs.Add(state.fades);
      outputs.Add(state.previousMeshLods);
      outputs.Add(state.fadeStates);
      outputs.AddValue(state.statistics);
    }
  });
}

TEST_F(KERNLIB_SUITE(CullingSetsAgree), SetupViewCulling) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    const auto setup = set.Get<SetupFunction>(KernelSlot::SetupViewCulling);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      // The scene's own view, prepared again by the set under test.
      Scene scene(OptionsOf(seed), seed);
      CullingViewFixture view;
      // The copied record still points at the scene's planes and splits; Run redirects it to this
      // fixture's own vectors.
      view.View() = scene.View().View();
      view.Planes() = scene.View().Planes();
      view.Splits() = scene.View().Splits();
      // Odd seeds are orthographic, even ones perspective. The field of view goes from 27 degrees
      // at seed 1 to 104 at seed 12.
      view.View().orthographic = seed % 2;
      view.View().orthographicSize = 3.5f;
      view.View().verticalFieldOfViewDegrees = 20.0f + 7.0f * float(seed);
      outputs.AddValue(view.Run(setup, 0.75f, 1920.0f));
      outputs.AddValue(view.PixelSizeFactor());
      outputs.Add(view.CasterPlanes());
      outputs.Add(view.ReceiverSpheres());
      outputs.Add(view.PacketCounts());
      outputs.Add(view.PacketItems());
      outputs.AddValue(view.Spheres().rotation);
    }
  });
}

}  // namespace
KERNLIB_ISA_END
