// Both sets of the draw-batch kernels, fed the same random instances, adds
// and removals, leave the same groups, batches, draws and layouts.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/DrawBatches.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/DrawBatchFixtures.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using AddFunction = decltype(&layout::AddBatchedDraws);
using RemoveFunction = decltype(&layout::RemoveBatchedDraws);

using DrawBatchKernelsDifferential = DifferentialTest;

// The even instances are added, every third draw is removed, and the odd instances are added last,
// so the second add meets groups and batches that already exist and have lost draws. Counting,
// layout and selection then work on that result.
TEST_F(DrawBatchKernelsDifferential, AddRemoveLayOutAndSelect) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(404);
    const int32_t instances = 120;
    layout::DrawBatchScene scene(host.ThreadIndexCount(), instances);
    scene.AddMesh(0x10, 501, 0, {0, 0, 0});
    scene.AddMesh(0x11, 502, 3, {0, 2});
    scene.AddMesh(0x12, 503, 2, {2, 3});
    const int32_t flags[] = {0, 1, 2, 4, 8, 13};
    // The second argument runs from -2 to 3, so negative values are covered as well.
    for (uint64_t m = 0; m < 6; ++m) scene.AddMaterial(0xA0 + m, int32_t(m) - 2, flags[m]);
    scene.store.MapIdentity(instances);
    for (int32_t s = 0; s < instances; ++s) {
      // Keys run from 0x10 to 0x13 but only three meshes were added, so about a quarter of the
      // instances name a mesh that the map lacks.
      scene.store.MeshKey()[s] = 0x10 + random() % 4;
      scene.store.FirstSubMesh()[s] = uint16_t(random() % 4 == 0 ? 1 : 0);
      scene.store.SubMeshLimit()[s] = uint16_t(random() % 3);
      scene.store.Renderers()[s] = {int32_t(random() % 2), uint16_t(random() & 0x7FF), uint8_t(random() % 3), 0};
      scene.store.LightingIndex()[s] = int16_t(random() % 2 ? -1 : 1);
      // The instance number sits above the low six bits, and the random value fills the lowest
      // two: instance 5 with 3 gives 323.
      scene.store.Handle()[s] = s << 6 | int32_t(random() % 4);
      scene.store.RendererId()[s] = 0x5000 + uint64_t(s);
      std::vector<uint64_t> ids;
      // An instance gets 0 to 3 materials, possibly repeated. Id 0xA6 was never added, so failed
      // material lookups occur too.
      for (uint32_t k = random() % 4; k > 0; --k) ids.push_back(0xA0 + random() % 7);
      scene.SetMaterials(s, ids);
    }
    host.SetGraphicsDeviceType(16);
    const auto add = set.Get<AddFunction>(KernelSlot::AddBatchedDraws);
    const auto remove = set.Get<RemoveFunction>(KernelSlot::RemoveBatchedDraws);
    std::vector<int32_t> firstHalf;
    for (int32_t i = 0; i < instances; i += 2) firstHalf.push_back(i);
    // The list only points into the vector, which therefore has to stay alive and unchanged during
    // the call.
    kernlib::Int32List list = {firstHalf.data(), int32_t(firstHalf.size()), 0};
    add(&list, &scene.store.Store(), scene.MeshMap(), scene.MaterialMap(), &scene.groupMapRef, &scene.groups,
        &scene.batchMapRef, &scene.batches, &scene.draws);
    std::vector<int32_t> positions;
    // The positions depend on the number of draws the first add produced and are in ascending
    // order: 10 draws give 0, 3, 6 and 9.
    for (int32_t d = 0; d < scene.draws.length; d += 3) positions.push_back(d);
    list = {positions.data(), int32_t(positions.size()), 0};
    remove(&list, &scene.draws, &scene.groupMapRef, &scene.batchMapRef, &scene.groups, &scene.batches);
    std::vector<int32_t> secondHalf;
    for (int32_t i = 1; i < instances; i += 2) secondHalf.push_back(i);
    list = {secondHalf.data(), int32_t(secondHalf.size()), 0};
    add(&list, &scene.store.Store(), scene.MeshMap(), scene.MaterialMap(), &scene.groupMapRef, &scene.groups,
        &scene.batchMapRef, &scene.batches, &scene.draws);

    // Read only after the last add, because the adds and the removal can change the number of
    // batches.
    const int32_t batchCount = scene.batches.length;
    // The -1 fill gives elements that a kernel leaves alone the same bytes in both runs. The extra
    // element keeps the array from being empty when there are no batches.
    std::vector<int32_t> grouped(size_t(batchCount) + 1, -1);
    layout::CountBatchDrawsData count = {};
    count.groupMap = scene.groupMapRef.table;
    count.groups = &scene.groups;
    count.batches = &scene.batches;
    count.groupedBatches = grouped.data();
    count.entriesToLayOut = batchCount;
    JobRunner::RunSingle(set.Get<JobFunction>(KernelSlot::CountBatchDrawsJob), &count);
    // Every batch has 16 counters, starting from zero. They are working storage for the layout job
    // and are not compared.
    std::vector<int32_t> counters(size_t(batchCount) * 16 + 1, 0);
    std::vector<int32_t> laidOut(size_t(scene.draws.length) + 1, -1);
    layout::AssignBatchInstancesData assign = {};
    assign.batchMap = scene.batchMapRef.table;
    assign.draws = &scene.draws;
    assign.batches = &scene.batches;
    assign.counters = counters.data();
    assign.batchInstances = laidOut.data();
    // One thread: the order inside a batch then follows the records.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::AssignBatchInstancesJob), &assign, scene.draws.length,
                         RangeShape{3, false, false, 0}, 1);

    std::vector<int32_t> selected(size_t(scene.draws.length) + 1, -1);
    // The list starts with no entries and has room for every draw and one more.
    layout::UnsafeArrayList output = {selected.data(), 0, int32_t(selected.size()), {1, 0}, 0};
    // Kept in ascending order, as sortedItems requires. 2 and 40 were added in the first half, 1
    // and 77 in the second, so the selection can draw on both adds.
    std::vector<int32_t> wanted = {1, 2, 40, 77};
    layout::SelectDrawsData select = {};
    select.sortedItems = wanted.data();
    select.sortedCount = 4;
    select.draws = &scene.draws;
    select.output = &output;
    // As with the layout job, a single thread fixes the order in which draws are appended.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::SelectDrawsOfInstancesJob), &select, scene.draws.length,
                         RangeShape{200, false, false, 0}, 1);

    outputs.Add(scene.Groups());
    outputs.Add(scene.Batches());
    outputs.Add(scene.Draws());
    outputs.Add(grouped);
    outputs.Add(laidOut);
    outputs.AddValue(output.length);
    // The whole array is compared, so a write beyond the reported length would show up as well.
    outputs.Add(selected);
  });
}

}  // namespace
