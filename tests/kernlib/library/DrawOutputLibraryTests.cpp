// The visible-list, draw-output, bit-gathering and small rendering jobs
// through their exports (kernlib.dll under Wine, the shared object on
// Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/rendering/DistanceCullBatchJob.h"
#include "kernlib/rendering/HeightGridMeshJob.h"
#include "kernlib/rendering/TrackTransformChangesJob.h"
#include "kernlib/rendering/VisibilityBitJobs.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/SmallRenderingJobFixtures.h"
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

// The three exports are the list, allocation and emission jobs, and their order here must follow
// the fields of `ViewKernels`. The helper runs the chain and checks its results, so this test only
// chooses threads, range shape and capacities.
TEST_F(DrawOutputLibrary, AViewsListsAllocationAndCommandsThroughTheExports) {
  const layout::ViewKernels kernels = {library.Export<JobFunction>("81d4349bbc49408c1d2f4889f8de4ccd"),
                                       library.Export<JobFunction>("209746fb9df6b9e66808d1c71bbb249b"),
                                       library.Export<JobFunction>("f531652faf1e45081f68869b8a72d6da")};
  // A missing export stops the test here rather than crashing on a null call.
  ASSERT_TRUE(kernels.visibleLists && kernels.allocate && kernels.emit);
  layout::ViewDrawScene scene(layout::ViewDrawScene::Options(), 8);
  layout::SharedBuffers shared(4000, 40000);
  layout::ViewRun run;
  run.threads = 4;
  run.shape = RangeShape{3, false, false, 8};
  run.indirectVisibleCapacity = shared.visibleCapacity;
  run.indirectCommandCapacity = shared.commandCapacity;
  EXPECT_TRUE(layout::RunAndCheckView(host, kernels, scene, run, shared));
  // The same scene and buffers go through again with no indirect visible capacity, and now the
  // helper has to return false.
  run.indirectVisibleCapacity = 0;
  EXPECT_FALSE(layout::RunAndCheckView(host, kernels, scene, run, shared));
}

// The inputs are small enough to work out by hand, so these checks compare with known answers
// instead of with another set of kernels.
TEST_F(DrawOutputLibrary, BitJobsThroughTheExports) {
  const auto gather = library.Export<JobFunction>("db6d8428411f96db68c6d896350dcfe8");
  const auto collect = library.Export<JobFunction>("8f778f1045e597de4fb57be76d58bf33");
  const auto select = library.Export<JobFunction>("956e4506a89021f60bea991d59455e85");
  ASSERT_TRUE(gather && collect && select);

  // Slot s takes source bit 2s: the even bits of 0b1100 are bits 2 and 3.
  std::vector<uint64_t> source = {0b11110000};
  // Source bits 0 and 2 are clear and bits 4 and 6 are set, so slots 0 and 1 get 0 and slots 2 and
  // 3 get 1, which makes 0b1100.
  std::vector<int32_t> index = {0, 2, 4, 6};
  // Starts with all bits set, so bits 4 to 63 come out clear only if the job replaces the whole
  // word.
  std::vector<uint64_t> destination = {~0ull};
  layout::GatherVisibilityBitsData gatherData = {};
  gatherData.sourceBits = source.data();
  gatherData.sourceIndex = index.data();
  gatherData.destination = destination.data();
  JobRunner::RunShared(gather, &gatherData, 4, RangeShape{}, 1);
  EXPECT_EQ(destination[0], 0b1100u) << "the range starts the word: it writes all of it";

  // Bits 1 and 70 were set and are clear now; the count ends at bit 71.
  const int32_t bitCount = 71;
  // Stored bits are 1, 2, 70 and 71, and only bit 2 is still current. Bits 1 and 70 are therefore
  // collected as values 10 and 700, while bit 71 lies beyond the count and is not.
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
  // The stored words end up equal to the current ones. Bit 71 is gone as well, though its value
  // was not put out.
  EXPECT_THAT(stored, ElementsAre(0b100, 0));

  layout::InstanceDataStoreFixture store(3);
  store.MapIdentity(3);
  for (int32_t s = 0; s < 3; ++s) {
    store.Renderers()[s].flags = 0x800;
    store.RendererId()[s] = 100 + s;
    // Slot 1 lacks the engine flag and slot 2 is already marked, so only slot 0 can be selected.
    // Its id 100 goes out and its bit joins `marked`, turning 0b100 into 0b101.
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
  std::mt19937 random(4);
  // One more than the 250 items that fit in a batch, so the second batch holds just item 250.
  constexpr int32_t kItems = 251;
  layout::DistanceCullFixture items(kItems, random);
  std::vector<int32_t> candidates(kItems);
  for (int32_t d = 0; d < kItems; ++d) {
    // Every item has the same limits, sphere and multiplier, so all of them pass and only the
    // split into batches is in question.
    items.limits[d] = {10.0f, 0.0f};
    items.spheres[d] = {{5.0f, 0.0f, 0.0f}, 0.0f};  // 5 from the camera at (1, 0, 3)
    items.layers[d] = 0;
    items.multipliers[d] = 1.0f;
    candidates[d] = d;
  }
  layout::DistanceCullData cullData = items.Job(candidates, 20.0f, 1);
  JobRunner::RunSingle(cull, &cullData);
  ASSERT_EQ(items.outBatchCount, 2);
  // `end` is exclusive: the first batch covers items 0 to 249 and the second starts where it
  // stops.
  EXPECT_EQ(items.outBatches[0].end, 250);
  EXPECT_EQ(items.outBatches[1].begin, 250);
  EXPECT_EQ(items.outBatches[1].end, 251);
  EXPECT_EQ(items.outPacked[0].columns[3][0], 0.5f);  // (10 - 5) / 10

  // A flat grid one vertex wide: texture coordinate u is 0, not 0 / 0.
  layout::HeightGridFixture flat(1, 3, random);
  // Equal heights leave no slope, so every normal must point straight up.
  std::fill(flat.heights.begin(), flat.heights.end(), 0.0f);
  layout::HeightGridMeshData gridData = flat.Job();
  JobRunner::RunShared(grid, &gridData, 3, RangeShape{}, 1);
  EXPECT_THAT(flat.uvs, ElementsAre(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 1.0f));
  EXPECT_THAT(flat.normals, ElementsAre(0, 1, 0, 0, 1, 0, 0, 1, 0));
  EXPECT_EQ(flat.indexes[0], -1) << "no cell: nothing written";

  // One dirty item of the engine-matrix mode whose world is a translation.
  layout::TrackedTransformsFixture tracked(1, random);
  // The flag is the only reason to update this item, because the transform gets the tracked
  // position and rotation below and so looks unmoved.
  tracked.dirty[0] = 1;
  tracked.modes[0] = layout::kEngineMatrixMode;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(tracked.inputs.data(), identity, sizeof(identity));
  std::vector<EngineHost::Transform> transforms = layout::EngineTransforms(1, random);
  // Three floats of position and four of rotation are copied bit for bit, so a comparison with the
  // tracked values finds no change.
  std::memcpy(transforms[0].position, tracked.positions.data(), 12);
  std::memcpy(transforms[0].rotation, tracked.rotations.data(), 16);
  // The inverse of the base rotation, then the move to (4, 5, 6).
  const float world[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 4, 5, 6, 1};
  std::memcpy(transforms[0].localToWorld, world, sizeof(world));
  // The key 9 must be the same as in `array` below, and the transforms must be registered before
  // the job runs.
  host.SetTransformArray(9, {0}, transforms);
  layout::TrackTransformData trackData = tracked.Job();
  layout::TransformArrayRef array = {9, layout::kStealRanges, 0};
  JobRunner::RunShared(track, &trackData, 1, RangeShape{}, 1, &array);
  const std::vector<float>& sphere = tracked.spheres;
  // The job clears the flag once it has handled the item.
  EXPECT_EQ(tracked.dirty[0], 0);
  EXPECT_NEAR(sphere[0], 4.0f, 1e-6f);
  EXPECT_NEAR(sphere[1], 5.0f, 1e-6f);
  EXPECT_NEAR(sphere[2], 6.0f, 1e-6f);
  // Half the diagonal of a unit cube, about 0.866. A rotation and a move leave that length as it
  // is.
  EXPECT_NEAR(sphere[3], 0.5f * std::sqrt(3.0f), 1e-6f);
  // The matrix is fetched from the engine exactly once for the one item in engine-matrix mode.
  EXPECT_EQ(host.TransformCalls(EngineHost::kLocalToWorld), 1);
}

}  // namespace
