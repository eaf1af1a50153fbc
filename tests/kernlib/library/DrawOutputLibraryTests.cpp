// The visible-list, draw-output, bit-gathering and small rendering jobs
// through their exports (kernlib.dll under Wine, the shared object on
// Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernlib/rendering/DistanceCullBatchJob.h"
#include "kernlib/rendering/HeightGridMeshJob.h"
#include "kernlib/rendering/TrackTransformChangesJob.h"
#include "kernlib/rendering/VisibilityBitJobs.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/ViewDrawCheck.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using ::testing::ElementsAre;
namespace layout = kernlib::KERNLIB_ISA;

using DrawOutputLibrary = InitializedLibraryTest;

TEST_F(DrawOutputLibrary, AViewsListsAllocationAndCommandsThroughTheExports) {
  const layout::ViewKernels kernels = {library.Export<JobFunction>("81d4349bbc49408c1d2f4889f8de4ccd"),
                                       library.Export<JobFunction>("209746fb9df6b9e66808d1c71bbb249b"),
                                       library.Export<JobFunction>("f531652faf1e45081f68869b8a72d6da")};
  ASSERT_TRUE(kernels.visibleLists && kernels.allocate && kernels.emit);
  layout::ViewDrawScene scene(layout::ViewDrawScene::Options(), 8);
  layout::SharedBuffers shared(4000, 40000);
  layout::ViewRun run;
  run.threads = 4;
  run.shape = RangeShape{3, false, false, 8};
  run.indirectVisibleCapacity = shared.visibleCapacity;
  run.indirectCommandCapacity = shared.commandCapacity;
  EXPECT_TRUE(layout::RunAndCheckView(host, kernels, scene, run, shared));
  run.indirectVisibleCapacity = 0;
  EXPECT_FALSE(layout::RunAndCheckView(host, kernels, scene, run, shared));
}

TEST_F(DrawOutputLibrary, BitJobsThroughTheExports) {
  const auto gather = library.Export<JobFunction>("db6d8428411f96db68c6d896350dcfe8");
  const auto collect = library.Export<JobFunction>("8f778f1045e597de4fb57be76d58bf33");
  const auto select = library.Export<JobFunction>("956e4506a89021f60bea991d59455e85");
  ASSERT_TRUE(gather && collect && select);

  // Slot s takes source bit 2s: the even bits of 0b1100 are bits 2 and 3.
  std::vector<uint64_t> source = {0b11110000};
  std::vector<int32_t> index = {0, 2, 4, 6};
  std::vector<uint64_t> destination = {~0ull};
  layout::GatherVisibilityBitsData gatherData = {};
  gatherData.sourceBits = source.data();
  gatherData.sourceIndex = index.data();
  gatherData.destination = destination.data();
  JobRunner::RunShared(gather, &gatherData, 4, RangeShape{}, 1);
  EXPECT_EQ(destination[0], ~0ull << 4 | 0b1100);

  // Bits 1 and 70 were set and are clear now; the count ends at bit 71.
  const int32_t bitCount = 71;
  std::vector<uint64_t> current = {0b100, 0}, stored = {0b110, 1ull << 6 | 1ull << 7};
  std::vector<int32_t> values(128);
  for (int32_t b = 0; b < 128; ++b) values[b] = 10 * b;
  int32_t counter = 0;
  std::vector<int32_t> output(4, -1);
  layout::CollectClearedBitsData collectData = {};
  collectData.bitCount = &bitCount;
  collectData.valueOfBit = values.data();
  collectData.currentWords = current.data();
  collectData.storedWords = stored.data();
  collectData.outputCounter = &counter;
  collectData.output = output.data();
  JobRunner::RunShared(collect, &collectData, 2, RangeShape{}, 1);
  EXPECT_THAT(output, ElementsAre(10, 700, -1, -1));
  EXPECT_THAT(stored, ElementsAre(0b100, 0));

  layout::InstanceDataStoreFixture store(3);
  store.MapIdentity(3);
  for (int32_t s = 0; s < 3; ++s) {
    store.Renderers()[s].flags = 0x800;
    store.RendererId()[s] = 100 + s;
    store.SetBit(layout::InstanceDataStoreFixture::kEngineFlag, s, s != 1);
  }
  std::vector<uint64_t> byIndex = {0b111}, marked = {0b100};
  std::vector<uint64_t> outValues(3, 0);
  std::vector<int32_t> outIndexes(3, -1);
  int32_t selected = 0;
  layout::SelectNewFlaggedData selectData = {};
  selectData.store = store.Store();
  selectData.bitsByIndex = byIndex.data();
  selectData.markedWords = marked.data();
  selectData.outValues = outValues.data();
  selectData.outIndexes = outIndexes.data();
  selectData.outputCounter = &selected;
  JobRunner::RunShared(select, &selectData, 3, RangeShape{}, 1);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(outValues[0], 100u);
  EXPECT_EQ(marked[0], 0b101u);
}

TEST_F(DrawOutputLibrary, SmallJobsThroughTheExports) {
  const auto cull = library.Export<JobFunction>("aa309157da5950aa53ed6075709e6e40");
  const auto grid = library.Export<JobFunction>("c2ea85586f916effc3761abaabdf200d");
  const auto track = library.Export<JobFunction>("670478f3fb3f285eeace534fbe61a03e");
  ASSERT_TRUE(cull && grid && track);

  // 251 candidates in reach: two batches.
  constexpr int32_t kItems = 251;
  std::vector<uint8_t> records(64 * kItems, 7);
  std::vector<float> matrices(16 * kItems, 1.0f), values16(4 * kItems, 2.0f), multipliers(kItems, 1.0f);
  std::vector<uint32_t> values8(2 * kItems, 3), layers(kItems, 0);
  std::vector<layout::DistanceLimit> limits(kItems, layout::DistanceLimit{10.0f, 0.0f});
  std::vector<layout::BoundingSphere> spheres(kItems, layout::BoundingSphere{{5.0f, 0.0f, 0.0f}, 0.0f});
  std::vector<int32_t> ids(kItems), candidates(kItems);
  for (int32_t d = 0; d < kItems; ++d) ids[d] = candidates[d] = d;
  std::vector<uint8_t> outRecords(64 * kItems);
  std::vector<layout::PackedInstanceRecord> outPacked(kItems);
  std::vector<int32_t> outIds(kItems);
  std::vector<layout::InstanceBatchRange> outBatches(3);
  int32_t batches = -1;
  layout::DistanceCullData cullData = {};
  cullData.sourceRecords = records.data();
  cullData.matrices = matrices.data();
  cullData.limits = limits.data();
  cullData.values8 = values8.data();
  cullData.values16 = values16.data();
  cullData.layerRecords = layers.data();
  cullData.fadeMultipliers = multipliers.data();
  cullData.spheres = spheres.data();
  cullData.ids = ids.data();
  cullData.layerMask = 1;
  cullData.candidates = candidates.data();
  cullData.candidateCount = kItems;
  cullData.distanceOverride = 20.0f;
  cullData.outRecords = outRecords.data();
  cullData.outPacked = outPacked.data();
  cullData.outIds = outIds.data();
  cullData.outBatches = outBatches.data();
  cullData.outBatchCount = &batches;
  JobRunner::RunSingle(cull, &cullData);
  ASSERT_EQ(batches, 2);
  EXPECT_EQ(outBatches[0].end, 250);
  EXPECT_EQ(outBatches[1].begin, 250);
  EXPECT_EQ(outBatches[1].end, 251);
  EXPECT_EQ(outPacked[0].columns[3][0], 0.5f);  // (10 - 5) / 10

  // A grid one vertex wide: texture coordinate u is 0, not 0 / 0.
  std::vector<float> heights = {0, 0, 0};
  std::vector<uint8_t> mask;
  std::vector<float> positions(9), uvs(6), normals(9);
  std::vector<int32_t> indexes(1, -1);
  layout::HeightGridMeshData gridData = {heights.data(), 0, mask.data(),      0, 1,          3,
                                         {1, 1, 1},      0, positions.data(), 0, uvs.data(), 0,
                                         normals.data(), 0, indexes.data()};
  JobRunner::RunShared(grid, &gridData, 3, RangeShape{}, 1);
  EXPECT_THAT(uvs, ElementsAre(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 1.0f));
  EXPECT_THAT(normals, ElementsAre(0, 1, 0, 0, 1, 0, 0, 1, 0));
  EXPECT_EQ(indexes[0], -1);

  // One dirty item of the engine-matrix mode with an identity world.
  EngineHost::Transform transform = {
      {0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 4, 5, 6, 1}};
  host.SetTransformArray(9, {0}, {transform});
  std::vector<float> stored = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
  std::vector<float> input = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<float> product(16), trs(16), sphere(4);
  uint8_t dirty = 1;
  int32_t mode = layout::kEngineMatrixMode;
  layout::TrackTransformData trackData = {};
  trackData.positions = stored.data();
  trackData.rotations = stored.data() + 3;
  trackData.scales = stored.data() + 7;
  trackData.dirty = &dirty;
  trackData.modes = &mode;
  trackData.inputs = input.data();
  trackData.products = product.data();
  trackData.trs = trs.data();
  trackData.spheres = sphere.data();
  trackData.threshold = 0.01f;
  layout::TransformArrayRef array = {9, layout::kStealRanges, 0};
  JobRunner::RunShared(track, &trackData, 1, RangeShape{}, 1, &array);
  EXPECT_EQ(dirty, 0);
  EXPECT_NEAR(sphere[0], 4.0f, 1e-6f);
  EXPECT_NEAR(sphere[1], 5.0f, 1e-6f);
  EXPECT_NEAR(sphere[2], 6.0f, 1e-6f);
  EXPECT_NEAR(sphere[3], 0.5f * std::sqrt(3.0f), 1e-6f);
  EXPECT_EQ(host.TransformCalls(EngineHost::kLocalToWorld), 1);
}

}  // namespace
