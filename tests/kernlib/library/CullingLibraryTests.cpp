// View set-up, culling, LOD records and fades reached the engine's way,
// through the hash-named exports of the loaded library (kernlib.dll under
// Wine, the shared object on Linux).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/AdvanceFadeJob.h"
#include "kernlib/rendering/CullInstancesJob.h"
#include "kernlib/rendering/LodRecords.h"
#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/CullingViewFixture.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using namespace kernlib;
using namespace kernlib::frame;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

using SetupFunction = decltype(&SetupViewCulling);
using ReleaseIdsFunction = decltype(&ReleaseIds);

using CullingLibrary = InitializedLibraryTest;

// Chains two kernels: the plane packets and LOD scale that the view set-up writes become input to
// the culling job, so an error in the first also shows in the second.
TEST_F(CullingLibrary, SetUpViewThenCullInstances) {
  // A camera whose one split keeps the box [-10, 10]^3.
  std::vector<CullingPlane> planes;
  // A plane keeps the points where normal · p + 10 is not negative: the low plane of the x axis
  // keeps x >= -10 and the high one x <= 10.
  for (int32_t axis = 0; axis < 3; ++axis) {
    CullingPlane low{{0, 0, 0}, 10.0f};
    low.normal[axis] = 1.0f;
    CullingPlane high{{0, 0, 0}, 10.0f};
    high.normal[axis] = -1.0f;
    planes.push_back(low);
    planes.push_back(high);
  }
  CullingSplitRecord split{};
  split.planeCount = 6;
  CullingViewRecord view{};
  view.planes = planes.data();
  view.splits = &split;
  view.splitCount = 1;
  view.verticalFieldOfViewDegrees = 60.0f;
  view.pixelHeight = 1000;
  view.viewKind = kCameraView;
  CasterPlaneList casters{};
  ReceiverSphereSet spheres{};
  SplitPacketLists packets{};
  float lodScale = 0.0f;
  float pixelSize = 0.0f;
  const auto setup = library.Export<SetupFunction>("fa81cb59f1bc92c1118cab7cddccf7fe");
  ASSERT_NE(setup, nullptr);
  const float result =
      setup(1.0f, 500.0f, &view, &casters, &spheres, &packets, &lodScale, &pixelSize);
  EXPECT_FLOAT_EQ(result, 2.0f * 0.57735027f);  // 2 tan 30°
  // Compared exactly, because the return value and the output parameter must be the same float.
  EXPECT_EQ(result, lodScale);
  // 500 * 1.1547 / 1000 is about 0.577.
  EXPECT_FLOAT_EQ(pixelSize, 500.0f * lodScale / 1000.0f);
  EXPECT_EQ(casters.count, 0);
  ASSERT_EQ(packets.packetCounts->length, 1);
  // Six planes in the single split end up in two packets.
  EXPECT_EQ(static_cast<const int32_t*>(packets.packetCounts->pointer)[0], 2);

  // Slot 0 inside, slot 1 outside, slot 2 inactive; the slots hold instance
  // indexes 2, 0, 1.
  InstanceDataStoreFixture store(3);
  // Results are stored by instance index, not by slot: slot 0 writes to element 2, slot 1 to
  // element 0 and slot 2 to element 1. That is why the expected visibility is {0, 0, 1}.
  store.MapInstances({2, 0, 1}, 3);
  store.WorldBounds()[0] = {{1, 2, 3}, {1, 1, 1}};
  store.WorldBounds()[1] = {{50, 0, 0}, {1, 1, 1}};
  // The box sits at the origin, well inside the planes, so only the cleared active bit can reject
  // it. Slot 1 spans x from 49 to 51, wholly beyond 10.
  store.WorldBounds()[2] = {{0, 0, 0}, {1, 1, 1}};
  store.SetBit(InstanceDataStoreFixture::kActive, 2, false);
  UnsafeConcurrentHashTable noDescriptors{};
  // The 0xEE filling shows which bytes the job writes; a culled instance's fade keeps it.
  std::vector<uint8_t> visibility(3, 0xEE), meshLods(3, 0xEE), fades(3, 0xEE);
  std::vector<uint8_t> previous(3, 255), states(3, 255);
  CullingStatistics statistics{};
  CullJobRecord job{};
  job.store = store.Store();
  job.meshDescriptors = &noDescriptors;
  job.viewKind = kCameraView;
  job.lodDistanceScale = lodScale;
  job.meshLodDistanceScale = lodScale;
  job.layerMask = ~0u;
  job.packets = static_cast<const PlanePacket*>(packets.packets->pointer);
  job.packetCounts = static_cast<const int32_t*>(packets.packetCounts->pointer);
  job.splitCount = 1;
  job.visibility = visibility.data();
  job.meshLods = meshLods.data();
  job.fades = fades.data();
  job.previousMeshLods = previous.data();
  job.meshLodFadeStates = states.data();
  job.statistics = &statistics;
  const auto cull = library.Export<JobFunction>("43818c1b0c11124717e9257b630efd6f");
  ASSERT_NE(cull, nullptr);
  // Ranges of one slot, shuffled over three job indexes that share one record, so the counts in
  // statistics have to add up across threads.
  JobRunner::RunShared(cull, &job, 3, RangeShape{1, false, false, 4}, 3);
  EXPECT_EQ(visibility, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(meshLods[2], 0);
  EXPECT_EQ(fades[2], 255);
  EXPECT_EQ(fades[0], 0xEE);
  EXPECT_EQ(statistics.visible, 1);
  EXPECT_EQ(statistics.culledBySplits, 1);
  EXPECT_EQ(statistics.culledInactive, 1);

  // The engine's occlusion test hides the box it is shown.
  int context = 0;
  // A false answer means hidden. Slot 0's box is the only one that begins with 1.0.
  host.SetOcclusionPredicate(&context, [](const float* box) { return box[0] != 1.0f; });
  job.occlusionContext = &context;
  JobRunner::RunShared(cull, &job, 3, RangeShape{3}, 1);
  EXPECT_EQ(visibility[2], 0);
  EXPECT_EQ(statistics.culledByOcclusion, 1);
  // Counts both runs. Slots already rejected as outside or inactive are never asked about, and the
  // first run, with no context, asked nothing.
  EXPECT_EQ(host.OcclusionTestCalls(), 1);

  // The set-up kernel allocated these lists and the test has to free them, but only now, because
  // job.packets and job.packetCounts point into them.
  CullingViewFixture::FreeList(casters.planes);
  CullingViewFixture::FreeList(spheres.spheres);
  CullingViewFixture::FreeList(packets.packets);
  CullingViewFixture::FreeList(packets.packetCounts);
}

TEST_F(CullingLibrary, FadesAdvanceAndLodGroupsAreBuiltAndReleased) {
  std::vector<uint8_t> bytes = {0, 100, 128, 250, 255};
  AdvanceFadeData fade{};
  // A full fade is 127 steps in 0.333 seconds. The extra half step keeps rounding from turning 40
  // into 39.
  fade.elapsedSeconds = 40.5f * 0.333f / 127.0f;  // 40 steps
  fade.fades = bytes.data();
  JobRunner::RunShared(library.Export<JobFunction>("146d673542c6f96cc1fc581c40408e2c"), &fade,
                       int32_t(bytes.size()), RangeShape{2}, 2);
  // Below 128, 0 + 40 stays at 40, but 100 + 40 passes 127 and jumps to 255. Above, 128 + 40 gives
  // 168, and 250 + 40 = 290 stops at 255 instead of wrapping to 34.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{40, 255, 168, 255, 255}));

  LodGroupDescription description{};
  description.heights[0] = 32768;
  description.heights[1] = 8192;
  description.rendererCounts[0] = 2;
  description.rendererCounts[1] = 3;
  description.lodCount = 2;
  const float position[3] = {1, 2, 3};
  const float size = 4.0f;
  const uint8_t mode = kLodCrossFade;
  // These lists wrap local variables and name no allocator, so the kernel may only read them. The
  // const_casts are there because the pointer field is not const.
  const UnsafeArrayList descriptions = {&description, 1, 1, {}, 0};
  const UnsafeArrayList positions = {const_cast<float*>(position), 1, 1, {}, 0};
  const UnsafeArrayList sizes = {const_cast<float*>(&size), 1, 1, {}, 0};
  const UnsafeArrayList modes = {const_cast<uint8_t*>(&mode), 1, 1, {}, 0};
  const ListRange range = {0, 0, 0, 1};
  const int32_t destination = 0;
  LodGroupRecord group{};
  LodCameraRecord camera{};
  int32_t total = 0;
  LodRecordJobRecord job{};
  job.ranges = &range;
  job.destinationIndices = &destination;
  job.positionLists = &positions;
  job.worldSizeLists = &sizes;
  job.fadeModeLists = &modes;
  job.descriptionLists = &descriptions;
  job.crossFadeEnabled = 1;
  job.groupRecords = &group;
  job.cameraRecords = &camera;
  job.rendererTotal = &total;
  JobRunner::RunShared(library.Export<JobFunction>("5fdfeaf18115ebd7d5568447b4fcc068"), &job, 1,
                       RangeShape{1}, 1);
  EXPECT_EQ(group.valid, 1);
  EXPECT_EQ(group.rendererSum, 5);
  EXPECT_EQ(total, 5);
  // Heights are fractions of 65535: 8192 is about 0.125, so a size of 4 gives a distance near 32
  // and a square near 1024.
  EXPECT_FLOAT_EQ(camera.squaredDistances[1],
                  (4.0f / (8192.0f / 65535.0f)) * (4.0f / (8192.0f / 65535.0f)));

  // An id map holding group 77 at record 0, laid out as the engine does.
  const uint64_t id = 77;
  int32_t value = 0;
  int32_t next = -1;
  int32_t buckets[2] = {-1, -1};
  // The mask of 1 picks one of two buckets, which has to be the one the kernel's lookup computes.
  // The 0 stored there is the entry's index in keys, values and next.
  buckets[GoldenKey64::Hash(id) & 1] = 0;
  // These 1088 bytes have to hold the map's own fields and the 16 cells set below.
  std::vector<uint8_t> mapRecord(64 * 17, 0);
  auto* map = reinterpret_cast<UnsafeConcurrentHashTable*>(mapRecord.data());
  map->values = reinterpret_cast<uint8_t*>(&value);
  map->keys = const_cast<uint64_t*>(&id);
  map->next = &next;
  map->buckets = buckets;
  map->capacity = 1;
  map->bucketMask = 1;
  map->allocated = 1;
  // Zero would name entry 0, which is in use, so each cell is set to -1, the mark for no entry.
  for (int32_t t = 0; t < 16; ++t) *map->Cell(t) = -1;
  UnsafeArrayList groups = {&group, 1, 1, {}, 0};
  // Starts with no memory, so adding the freed index makes the kernel allocate through engine
  // allocator 4, and the test frees that block at the end.
  UnsafeArrayList freeIndices = {nullptr, 0, 0, {4, 0}, 0};
  UnsafeArrayList* groupList = &groups;
  UnsafeArrayList* freeList = &freeIndices;
  // The same id twice: the first releases the group's 5 renderers, and the second no longer finds
  // it. The sum is therefore 5, not 10, and a single index is freed.
  const uint64_t ids[] = {77, 77};
  const GroupIdList idList = {ids, 2};
  const auto release = library.Export<ReleaseIdsFunction>("546ee9a3e1c9132b002f542e167d29ab");
  EXPECT_EQ(release(&idList, &groupList, &map, &freeList), 5u);
  EXPECT_EQ(group.valid, 0);
  ASSERT_EQ(freeIndices.length, 1);
  EXPECT_EQ(static_cast<const int32_t*>(freeIndices.pointer)[0], 0);
  EngineHost::ReleaseTracked(freeIndices.pointer, 4);
}

}  // namespace
