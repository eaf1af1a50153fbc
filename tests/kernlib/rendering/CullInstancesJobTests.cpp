/*
 * Checks the culling kernel in two ways: random scenes are compared with the slot-by-slot
 * CullModel, and scenes of one instance are compared with values worked out by hand. RunKernel and
 * RunModel each start from fresh initial outputs of the same scene, so their results can be
 * compared whole. OneInstance instead keeps its outputs from one Cull to the next, which lets a
 * test follow a fade over several frames. Tests that use occlusion must register the predicate
 * with the host before the kernel runs.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/AdvanceFadeJob.h"
#include "kernlib/rendering/CullInstancesJob.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/CullInstancesReference.h"
#include "tests/kernlib/rendering/CullingScene.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using Scene = CullingScene;
using Outputs = CullingScene::Outputs;

const JobFunction kCull = reinterpret_cast<JobFunction>(&CullInstancesJob);

Outputs RunKernel(Scene& scene, const RangeShape& shape, int32_t threads) {
  Outputs outputs = scene.InitialOutputs();
  // The record points into the local outputs, so it must not be used after they are returned.
  CullJobRecord job = scene.JobWith(outputs);
  JobRunner::RunShared(kCull, &job, scene.Instances(), shape, threads);
  return outputs;
}

Outputs RunModel(Scene& scene) {
  Outputs outputs = scene.InitialOutputs();
  const CullJobRecord job = scene.JobWith(outputs);
  // The model gets the same visibility rule that the tests register with the host. If the two
  // differed, occluded instances would disagree although the kernel was right.
  reference::CullModel model(
      job, [](const InstanceBounds& box) { return Scene::OcclusionVisible(box.centre); });
  for (int32_t k = 0; k < scene.Instances(); ++k) model.CullSlot(k);
  return outputs;
}

void ExpectSameOutputs(const Outputs& kernel, const Outputs& model, const std::string& what) {
  EXPECT_EQ(kernel.visibility, model.visibility) << what;
  EXPECT_EQ(kernel.meshLods, model.meshLods) << what;
  EXPECT_EQ(kernel.fades, model.fades) << what;
  EXPECT_EQ(kernel.previousMeshLods, model.previousMeshLods) << what;
  EXPECT_EQ(kernel.fadeStates, model.fadeStates) << what;
  // The counters are compared as raw bytes, so a scene without statistics also checks that the
  // kernel left them as they began.
  EXPECT_EQ(std::memcmp(&kernel.statistics, &model.statistics, sizeof(CullingStatistics)), 0)
      << what;
}

using KERNLIB_SUITE(CullInstances) = KernelTest;

TEST_F(KERNLIB_SUITE(CullInstances), AgreesWithTheModelOnRandomScenes) {
  host.SetOcclusionPredicate(Scene::OcclusionContext(), &Scene::OcclusionVisible);
  const Scene::ViewShape shapes[] = {Scene::ViewShape::kCamera, Scene::ViewShape::kCascades,
                                     Scene::ViewShape::kCube};
  int64_t visible = 0;
  int64_t culled = 0;
  for (uint32_t seed = 1; seed <= 36; ++seed) {
    Scene::Options options;
    // The divisors 3, 4, 5 and 7 share no factor, so the view shapes meet the other options in
    // changing combinations. Seed 35, for example, has occlusion on and statistics off.
    options.shape = shapes[seed % 3];
    options.instances = 600;
    options.lodGroups = seed % 4 != 0;
    options.occlusion = seed % 5 == 0;
    options.statistics = seed % 7 != 0;
    Scene scene(options, seed);
    const Outputs model = RunModel(scene);
    for (int32_t k = 0; k < scene.Instances(); ++k) {
      (model.visibility[k] != 0 ? visible : culled) += 1;
    }
    ExpectSameOutputs(RunKernel(scene, RangeShape{64}, 1), model,
                      "one thread, seed " + std::to_string(seed));
    // Small batches split the slots finely among the threads. The size follows the shape: camera
    // scenes use 1, cascades 2 and cubes 3.
    const int32_t batch = int32_t(1 + seed % 3);
    ExpectSameOutputs(RunKernel(scene, RangeShape{batch, false, false, seed}, 15), model,
                      "15 threads, seed " + std::to_string(seed));
  }
  // The scenes exercise both outcomes.
  EXPECT_GT(visible, 2000);
  // Without these two floors the comparison could pass on scenes where everything is culled or
  // everything is kept.
  EXPECT_GT(culled, 2000);
}

// Slots of one mesh side by side, some meshes unknown to the map or with
// one mesh LOD, and ranges that start inside a run.
TEST_F(KERNLIB_SUITE(CullInstances), AgreesWithTheModelWhenRunsOfSlotsShareAMesh) {
  const Scene::ViewShape shapes[] = {Scene::ViewShape::kCamera, Scene::ViewShape::kCascades,
                                     Scene::ViewShape::kCube};
  for (uint32_t seed = 200; seed < 212; ++seed) {
    Scene::Options options;
    options.shape = shapes[seed % 3];
    options.instances = 600;
    // Runs are 2 to 10 slots long and the threaded batches below 1 to 5. Seed 203 gives runs of 7
    // with batches of 4, so batch edges cannot keep to the run edges.
    options.meshRun = int32_t(2 + seed % 9);
    Scene scene(options, seed);
    const Outputs model = RunModel(scene);
    ExpectSameOutputs(RunKernel(scene, RangeShape{64}, 1), model, "one thread, seed " + std::to_string(seed));
    ExpectSameOutputs(RunKernel(scene, RangeShape{int32_t(1 + seed % 5), false, false, seed}, 15), model,
                      "15 threads, seed " + std::to_string(seed));
  }
}

// Checks two properties that need no model. A box whose centre is inside all planes of a split
// must be kept by that split, and enlarging a box can add visibility bits but not remove them.
TEST_F(KERNLIB_SUITE(CullInstances), APointInsideASplitKeepsItsBitAndGrowingNeverClearsOne) {
  const Scene::ViewShape shapes[] = {Scene::ViewShape::kCamera, Scene::ViewShape::kCascades,
                                     Scene::ViewShape::kCube};
  int64_t inside = 0;
  for (uint32_t seed = 100; seed < 112; ++seed) {
    Scene::Options options;
    options.shape = shapes[seed % 3];
    options.instances = 800;
    options.lodGroups = false;
    // The checks below read bit number `split` directly, which holds only while no extra or fading
    // bit shifts the mask.
    options.randomSettings = false;  // no LOD, fade, layer or shadow-mode effects
    Scene scene(options, seed);
    CullJobRecord& job = scene.Job();
    const bool spheres = job.sphereCount != 0;
    const Outputs before = RunKernel(scene, RangeShape{5}, 1);
    for (int32_t k = 0; k < scene.Instances(); ++k) {
      const InstanceBounds& box = scene.Store().WorldBounds()[k];
      // The loop walks slots, but the kernel writes its result at the slot's instance index.
      const int32_t out = scene.Store().InstanceIndex()[k];
      // The packets of the splits lie back to back, so this start index has to move on by each
      // split's count, whatever the outcome for that split.
      int32_t packet = 0;
      for (uint32_t split = 0; split < job.splitCount; ++split) {
        bool centreInside = true;
        for (int32_t p = packet; p < packet + job.packetCounts[split]; ++p) {
          const PlanePacket& pk = job.packets[p];
          for (int lane = 0; lane < 4; ++lane) {
            // The extents are left out on purpose: a centre on the inner side of a plane stays
            // there when the box's reach is added.
            centreInside &= pk.x[lane] * box.centre[0] + pk.y[lane] * box.centre[1] +
                                pk.z[lane] * box.centre[2] + pk.d[lane] >=
                            0.0f;
          }
        }
        packet += job.packetCounts[split];
        // Receiver spheres may drop a split the planes keep.
        if (centreInside && !spheres) {
          ++inside;
          EXPECT_NE(before.visibility[out] >> split & 1, 0) << seed << " slot " << k;
        }
      }
    }
    for (InstanceBounds& box : scene.Store().WorldBounds()) {
      for (float& e : box.extents) e *= 2.5f;
    }
    const Outputs after = RunKernel(scene, RangeShape{5}, 1);
    for (int32_t i = 0; i < scene.Instances(); ++i) {
      // A bit set before and clear afterwards would survive this mask. Both runs use the same
      // instance order, so no slot lookup is needed.
      EXPECT_EQ(before.visibility[i] & ~after.visibility[i], 0) << seed << " instance " << i;
    }
  }
  // Guards against scenes in which hardly any centre is inside a split and the first check proves
  // nothing.
  EXPECT_GT(inside, 500);
}

// A scene of one instance to set up by hand: a camera seeing everything.
class OneInstance {
 public:
  // The settings are written out here one by one, so that a test changes just the field it is
  // about. With one split that accepts everything and no shift, a visible instance has the
  // visibility byte 1.
  OneInstance() : scene_(Options(), 1) {
    CullJobRecord& job = scene_.Job();
    job.viewKind = kCameraView;
    job.crossFadeEnabled = 0;
    job.extraBitEnabled = 0;
    job.meshLodCrossFadeEnabled = 0;
    job.orthographic = 0;
    job.firstLod = 0;
    job.layerMask = ~0u;
    job.exclusionFlags = 0;
    job.lodDistanceScale = 1.0f;
    job.meshLodDistanceScale = 1.0f;
    job.minimumRelativeSize = 0.0f;
    for (float& c : job.cameraPosition) c = 0.0f;
    job.splitCount = 1;
    job.packetCounts = &noPackets_;  // a split without packets accepts
    job.sphereCount = 0;
    InstanceBounds& box = scene_.Store().WorldBounds()[0];
    // The box has half size 1, so its size is 2, and it lies 10 from the camera at the origin.
    box = {{0.0f, 0.0f, 10.0f}, {1.0f, 1.0f, 1.0f}};
    scene_.Store().MeshKey()[0] = 4;  // not in the descriptor map
    outputs_ = scene_.InitialOutputs();
    // 255 in the first byte means that no mesh LOD was chosen yet, and in the second that no fade
    // is running. A first Cull therefore takes its LOD without a fade.
    outputs_.previousMeshLods[0] = 255;
    outputs_.fadeStates[0] = 255;
  }

  CullJobRecord& Job() { return scene_.Job(); }
  InstanceDataStoreFixture& Store() { return scene_.Store(); }
  // The same outputs go into each Cull, so the previous mesh LOD, the fade state and the counters
  // carry over. A test may change them between frames through this reference.
  Outputs& State() { return outputs_; }

  // One frame: the three output bytes of the instance.
  struct Frame {
    uint8_t visibility, meshLod, fade;
  };
  Frame Cull() {
    CullJobRecord job = scene_.JobWith(outputs_);
    JobRunner::RunShared(kCull, &job, 1, RangeShape{1}, 1);
    // The three bytes are stored by instance index, whereas the previous LOD and the fade state
    // are stored by slot.
    const int32_t out = scene_.Store().InstanceIndex()[0];
    return {outputs_.visibility[out], outputs_.meshLods[out], outputs_.fades[out]};
  }

 private:
  static Scene::Options Options() {
    Scene::Options options;
    options.instances = 1;
    options.lodGroups = false;
    options.randomSettings = false;
    return options;
  }
  Scene scene_;
  Outputs outputs_;
  // The job record holds the address of this member. A copied OneInstance would still point at the
  // original's, so use it where it was built.
  const int32_t noPackets_ = 0;
};

TEST_F(KERNLIB_SUITE(CullInstances), SmallObjectFadeAroundTheCutOff) {
  // Size 2 and minimum relative size 0.5: culled beyond distance 4, fading
  // out from 4 / 1.1.
  const float fadeStart = 2.0f / (0.5f * 0.1f + 0.5f);
  struct Case {
    float distance;
    uint8_t visibility, fade;
  };
  // At 4.0 the fraction is 0 and the byte 128, the last step of the fade. Beyond it the instance
  // is culled and the fade byte keeps the 0xEE it started with.
  const Case cases[] = {{4.5f, 0, 0xEE}, {4.0f, 1, 128}, {fadeStart, 1, 254}, {3.0f, 1, 255}};
  for (const Case& c : cases) {
    OneInstance one;
    one.Store().Renderers()[0].flags |= kRendererSmallObjectCulling;
    one.Job().minimumRelativeSize = 0.5f;
    one.Store().WorldBounds()[0].centre[2] = c.distance;
    const OneInstance::Frame frame = one.Cull();
    EXPECT_EQ(frame.visibility, c.visibility) << c.distance;
    EXPECT_EQ(frame.fade, c.fade) << c.distance;
    EXPECT_EQ(one.State().statistics.culledTooSmall, c.visibility == 0 ? 1 : 0);
  }
}

TEST_F(KERNLIB_SUITE(CullInstances), LodGroupBandsAndForcedMasks) {
  // LOD 0 ends at distance 10 and fades over its last 2; LOD 1 ends at 20.
  LodCameraRecord record{};
  record.lodCount = 2;
  record.squaredDistances[0] = 100.0f;
  record.squaredDistances[1] = 400.0f;
  record.fadeWidths[0] = 2.0f;
  record.worldSize = 1.0f;
  UnsafeArrayList list{};
  list.pointer = &record;
  list.length = 1;
  struct Case {
    uint8_t lodMask, forced;
    float distance;
    int32_t lo, hi;  // the fade byte's range, or 0xEE for culled
  };
  // At distance 9 half of the band of 2 is left, so the fraction is 0.5. LOD 0 fades out with (0.5
  // + 1) * 127 + 0.5 = 191, and LOD 1 fades in with (-0.5 + 1) * 127 + 0.5 = 64.
  const Case cases[] = {
      {0b10, 0, 9.0f, 0, 126},      // LOD 1 fading in over LOD 0's band
      {0b10, 0, 5.0f, 0xEE, 0xEE},  // LOD 0 outside its band: LOD 1 not drawn
      {0b01, 0, 9.0f, 128, 254},    // LOD 0 fading out
      {0b11, 0, 9.0f, 255, 255},    // in both: no fade
      {0b10, 0, 15.0f, 255, 255},   {0b01, 0b10, 5.0f, 0xEE, 0xEE},  // forced to LOD 1
      {0b10, 0b10, 5.0f, 255, 255},
  };
  for (const Case& c : cases) {
    OneInstance one;
    // The list points at this one record, so each case changes it in place before the Cull.
    record.forcedLodMask = c.forced;
    one.Job().lodCameraRecords = &list;
    one.Store().LodGroup()[0] = 0;
    one.Store().LodMask()[0] = c.lodMask;
    // 100 is past the 20 at which LOD 1 ends, so measuring to the box would cull each of the cases
    // without a forced mask.
    one.Store().WorldBounds()[0].centre[2] = 100.0f;  // the group's position counts
    record.position[2] = c.distance;
    const OneInstance::Frame frame = one.Cull();
    if (c.lo == 0xEE) {
      EXPECT_EQ(frame.visibility, 0) << int(c.lodMask) << " " << c.distance;
      EXPECT_EQ(one.State().statistics.culledByLod, 1);
    } else {
      EXPECT_EQ(frame.visibility, 1) << int(c.lodMask) << " " << c.distance;
      EXPECT_GE(frame.fade, c.lo) << int(c.lodMask) << " " << c.distance;
      EXPECT_LE(frame.fade, c.hi) << int(c.lodMask) << " " << c.distance;
    }
  }
}

// The expected bytes are written by hand because CullModel reads the group's record without
// checking the index.
TEST_F(KERNLIB_SUITE(CullInstances), AGroupWithoutARecordIsCulledByTheLodSelection) {
  LodCameraRecord record{};
  record.lodCount = 1;
  record.squaredDistances[0] = 1e6f;
  UnsafeArrayList list{};
  list.pointer = &record;
  list.length = 1;
  struct Case {
    uint32_t group;
    const UnsafeArrayList* records;
  };
  // "None" with a LOD mask left over, an index past the records, no records.
  const Case cases[] = {{0xFFFFFFFF, &list}, {1, &list}, {0x80000000, &list}, {0, nullptr}};
  for (const Case& c : cases) {
    OneInstance one;
    one.Job().lodCameraRecords = c.records;
    // As a signed number 0xFFFFFFFF is -1 and 0x80000000 the lowest int, so a signed comparison
    // with the length alone would let both through.
    one.Store().LodGroup()[0] = int32_t(c.group);
    one.Store().LodMask()[0] = 0b01;
    const OneInstance::Frame frame = one.Cull();
    EXPECT_EQ(frame.visibility, 0) << c.group;
    EXPECT_EQ(frame.fade, 0xEE) << c.group;
    EXPECT_EQ(one.State().statistics.culledByLod, 1) << c.group;
  }
  // The record that is there still counts.
  OneInstance one;
  one.Job().lodCameraRecords = &list;
  one.Store().LodGroup()[0] = 0;
  one.Store().LodMask()[0] = 0b01;
  EXPECT_EQ(one.Cull().fade, 255);
}

TEST_F(KERNLIB_SUITE(CullInstances), MeshLodChangeCrossFadesThroughTheFadeJob) {
  OneInstance one;
  one.Job().crossFadeEnabled = 1;
  one.Job().meshLodCrossFadeEnabled = 1;
  one.Store().MeshKey()[0] = 1;  // a mesh with several LODs
  // These three references reach into the fixture's own arrays. The test sees what each Cull
  // stored and can play the part of the fade job between frames.
  MeshLodSetting& setting = one.Store().MeshLod()[0];
  setting.forcedLod = 1;
  uint8_t& previous = one.State().previousMeshLods[0];
  uint8_t& state = one.State().fadeStates[0];

  OneInstance::Frame frame = one.Cull();
  EXPECT_EQ(frame.meshLod, 1);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(frame.visibility, 0b10);  // the split bit, not fading

  // A change of LOD takes effect in stages: this frame still draws the old LOD and only records
  // the new one with state 1, and the fade starts once the state has been advanced.
  setting.forcedLod = 2;
  frame = one.Cull();
  EXPECT_EQ(frame.meshLod, 1);  // the old LOD this frame
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(state, 1);
  frame = one.Cull();
  EXPECT_EQ(frame.meshLod, 2);  // set, not yet advanced: no fade
  EXPECT_EQ(frame.fade, 255);

  // 0.05 s makes 19 steps, since 0.05 * 127 / 0.333 is about 19.07, and the state goes from 1 to
  // 20. Both the fade flag 0x40 and the lowest visibility bit depend on the state having left 1.
  state = AdvanceFade(state, 0.05f);
  frame = one.Cull();
  EXPECT_EQ(frame.meshLod, 2 | 0x40);  // fading, partner LOD 1
  EXPECT_EQ(frame.fade, state);
  EXPECT_EQ(frame.visibility, 0b11);
  state = AdvanceFade(state, 1.0f);
  EXPECT_EQ(state, 255);
  frame = one.Cull();
  EXPECT_EQ(frame.meshLod, 2);
  EXPECT_EQ(frame.fade, 255);

  // To a finer LOD: state 128 and the fine bit.
  setting.forcedLod = 0;
  one.Cull();
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(state, 128);
  // The state moves from 128 to 147, which keeps its top bit, and that bit becomes the 0x80 of the
  // mesh LOD byte.
  state = AdvanceFade(state, 0.05f);
  EXPECT_EQ(one.Cull().meshLod, 0 | 0x80 | 0x40);
}

TEST_F(KERNLIB_SUITE(CullInstances), EarlyCullsLeaveTheOtherBytesAndCountWhy) {
  struct Case {
    const char* what;
    void (*set)(OneInstance&);
    int32_t CullingStatistics::*counter;
  };
  // Each case breaks one condition of a visible instance and names the counter that must go up.
  // The lambdas capture nothing, so they convert to the plain function pointer in the struct.
  const Case cases[] = {
      {"inactive",
       [](OneInstance& o) { o.Store().SetBit(InstanceDataStoreFixture::kActive, 0, false); },
       &CullingStatistics::culledInactive},
      {"layer mask 0", [](OneInstance& o) { o.Job().layerMask = 0; },
       &CullingStatistics::culledByLayer},
      {"no splits", [](OneInstance& o) { o.Job().splitCount = 0; },
       &CullingStatistics::culledBySplits},
      {"shadows only", [](OneInstance& o) { o.Store().Renderers()[0].flags |= 3 << 2; },
       &CullingStatistics::culledByShadowMode},
      {"excluded",
       [](OneInstance& o) {
         o.Job().exclusionFlags = 1;
         // -2 makes the slot a candidate for exclusion just as an index of zero or more does. The
         // exclusion flag must be set as well.
         o.Store().LightingIndex()[0] = -2;
       },
       &CullingStatistics::culledByShadowMode},
      {"occluded",
       [](OneInstance& o) {
         o.Job().occlusionContext = Scene::OcclusionContext();
         o.Store().WorldBounds()[0].centre[0] = 0.0f;
         o.Store().WorldBounds()[0].centre[2] = 0.0f;  // floor(0) % 5 == 0
       },
       &CullingStatistics::culledByOcclusion},
  };
  host.SetOcclusionPredicate(Scene::OcclusionContext(), &Scene::OcclusionVisible);
  for (const Case& c : cases) {
    OneInstance one;
    c.set(one);
    const OneInstance::Frame frame = one.Cull();
    EXPECT_EQ(frame.visibility, 0) << c.what;
    // 0xEE is the starting value, so finding it shows that an early cull wrote the visibility byte
    // and nothing else.
    EXPECT_EQ(frame.meshLod, 0xEE) << c.what;
    EXPECT_EQ(frame.fade, 0xEE) << c.what;
    EXPECT_EQ(one.State().statistics.*c.counter, 1) << c.what;
    EXPECT_EQ(one.State().statistics.visible, 0) << c.what;
  }
  // The occlusion test saw a copy of the box.
  ASSERT_EQ(host.OcclusionTestCalls(), 1);
  // Float 3 of the box is its first extent, after the three of the centre. The single call shows
  // that the other cases were culled before the occlusion test.
  EXPECT_EQ(host.OcclusionTestBoxes()[0][3], 1.0f);

  // Light views count nothing.
  OneInstance light;
  light.Job().viewKind = kLightView;
  light.Job().layerMask = 0;
  EXPECT_EQ(light.Cull().visibility, 0);
  EXPECT_EQ(light.State().statistics.culledByLayer, 0);
}

TEST_F(KERNLIB_SUITE(CullInstances), EightSplitsFillTheVisibilityByte) {
  // Ten splits without packets all keep the box; only the first eight have
  // a bit, and the extra and fading bits shift them on within the byte.
  const int32_t counts[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, -3};
  struct Case {
    uint8_t extraBit, crossFade, visibility;
  };
  // With the extra bit, 0xFF becomes 0x1FF and is stored as 0xFF. With the cross fade a zero comes
  // in at the bottom, so 0xFF becomes 0x1FE and is stored as 0xFE. With both it is 0x3FE, again
  // 0xFE.
  const Case cases[] = {{0, 0, 0xFF}, {1, 0, 0xFF}, {0, 1, 0xFE}, {1, 1, 0xFE}};
  for (const Case& c : cases) {
    OneInstance one;
    one.Job().splitCount = 10;
    one.Job().packetCounts = counts;
    one.Job().extraBitEnabled = c.extraBit;
    one.Job().crossFadeEnabled = c.crossFade;
    // The bit is set in all four cases, though it counts only where the job enables it.
    one.Store().SetBit(InstanceDataStoreFixture::kExtraVisible, 0, true);
    EXPECT_EQ(one.Cull().visibility, c.visibility) << int(c.extraBit) << int(c.crossFade);
  }
}

}  // namespace
KERNLIB_ISA_END
