// The draw-batch kernels as the engine reaches them: through their exports
// (kernlib.dll under Wine, the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernlib/rendering/DrawBatches.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/DrawBatchFixtures.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using ::testing::ElementsAre;
namespace layout = kernlib::KERNLIB_ISA;

using AddFunction = decltype(&layout::AddBatchedDraws);
using RemoveFunction = decltype(&layout::RemoveBatchedDraws);

using DrawBatchLibrary = InitializedLibraryTest;

// The kernels run in the order a draw lives through: add builds groups, batches and draws in the
// scene, count and assign work on those same lists, and select yields the draw positions that
// remove then takes. Each step needs the state left by the one before it, so the calls cannot be
// reordered.
TEST_F(DrawBatchLibrary, DrawsAreBatchedLaidOutSelectedAndRemovedThroughTheExports) {
  const auto add = library.Export<AddFunction>("3fa60b02a61232d4394f0456bef49276");
  const auto remove = library.Export<RemoveFunction>("934d1192ebdf7abf86ade11a5591bbbf");
  const auto count = library.Export<JobFunction>("8f37a29b850e64637b028e3529fedcf1");
  const auto assign = library.Export<JobFunction>("482aa17deb765720c35123ea290985cd");
  const auto select = library.Export<JobFunction>("64cd2249db1cd2827e4382c5f345d9c3");
  ASSERT_TRUE(add && remove && count && assign && select);

  // Three instances share mesh 0x10; instances 0 and 2 use material 0xA0 and instance 1 uses 0xA1.
  // With two LODs that gives 3 * 2 = 6 draws and 2 materials * 2 LODs = 4 batches, all in one
  // group.
  layout::DrawBatchScene scene(host.ThreadIndexCount(), 4);
  scene.AddMesh(0x10, 501, 2, {0});
  scene.AddMaterial(0xA0, 7, 0);
  scene.AddMaterial(0xA1, 8, 0);
  scene.store.MapIdentity(3);
  for (int32_t s = 0; s < 3; ++s) scene.store.MeshKey()[s] = 0x10;
  scene.SetMaterials(0, {0xA0});
  scene.SetMaterials(1, {0xA1});
  scene.SetMaterials(2, {0xA0});
  std::vector<int32_t> instances = {0, 1, 2};
  kernlib::Int32List list = {instances.data(), 3, 0};
  add(&list, &scene.store.Store(), scene.MeshMap(), scene.MaterialMap(), &scene.groupMapRef, &scene.groups,
      &scene.batchMapRef, &scene.batches, &scene.draws);
  EXPECT_EQ(host.GraphicsDeviceTypeCalls(), 3);
  ASSERT_EQ(scene.draws.length, 6) << "two mesh LODs each";
  ASSERT_EQ(scene.batches.length, 4);
  ASSERT_EQ(scene.groups.length, 1);

  // One entry per batch, filled with -1 so that an entry the job skipped cannot pass for a batch
  // index.
  std::vector<int32_t> grouped(4, -1);
  layout::CountBatchDrawsData countData = {};
  countData.groupMap = scene.groupMapRef.table;
  countData.groups = &scene.groups;
  countData.batches = &scene.batches;
  countData.groupedBatches = grouped.data();
  countData.entriesToLayOut = 4;
  JobRunner::RunSingle(count, &countData);
  EXPECT_THAT(grouped, ElementsAre(0, 1, 2, 3));
  std::vector<int32_t> counters(64, 0);
  std::vector<int32_t> laidOut(6, -1);
  layout::AssignBatchInstancesData assignData = {};
  assignData.batchMap = scene.batchMapRef.table;
  assignData.draws = &scene.draws;
  assignData.batches = &scene.batches;
  assignData.counters = counters.data();
  assignData.batchInstances = laidOut.data();
  JobRunner::RunShared(assign, &assignData, 6, RangeShape{}, 1);
  // The batches hold 2, 2, 1 and 1 draws. Both LOD batches of material 0xA0 list instances 0 and
  // 2, and both of 0xA1 list instance 1.
  EXPECT_THAT(laidOut, ElementsAre(0, 2, 0, 2, 1, 1));

  // 8 is the number given to material 0xA1 above, so the selection should match the two draws of
  // instance 1.
  std::vector<uint32_t> values = {8};
  std::vector<int32_t> out(6, -1);
  // The list starts empty with room for all 6 draws, so it would hold the result even if every
  // draw matched.
  layout::UnsafeArrayList output = {out.data(), 0, 6, {1, 0}, 0};
  layout::SelectDrawsData selectData = {};
  selectData.sortedItems = values.data();
  selectData.sortedCount = 1;
  selectData.draws = &scene.draws;
  selectData.output = &output;
  JobRunner::RunShared(select, &selectData, 6, RangeShape{6, false, false, 0}, 1);
  ASSERT_EQ(output.length, 2);
  // The selected values are positions in scene.draws, which is what remove expects. Taking out
  // both draws of instance 1 empties the two batches of 0xA1; the group stays, with the two
  // batches of 0xA0.
  std::vector<int32_t> positions(out.begin(), out.begin() + 2);
  list = {positions.data(), 2, 0};
  remove(&list, &scene.draws, &scene.groupMapRef, &scene.batchMapRef, &scene.groups, &scene.batches);
  EXPECT_EQ(scene.draws.length, 4);
  EXPECT_EQ(scene.batches.length, 2);
  EXPECT_EQ(scene.Groups()[0].batchCount, 2);
}

}  // namespace
