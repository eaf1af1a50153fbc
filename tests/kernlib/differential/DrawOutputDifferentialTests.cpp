// Both sets of the visible-list, draw-output, bit-gathering and small
// rendering jobs, fed the same random inputs, write the same bytes.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/DistanceCullBatchJob.h"
#include "kernlib/rendering/HeightGridMeshJob.h"
#include "kernlib/rendering/TrackTransformChangesJob.h"
#include "kernlib/rendering/VisibilityBitJobs.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/ViewDrawScene.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using DrawOutputDifferential = DifferentialTest;

TEST_F(DrawOutputDifferential, VisibleListsAllocationAndEmission) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      layout::ViewDrawScene::Options options;
      options.splitCount = 1 + int32_t(seed % 6);
      options.fadingBit = seed % 2 == 0;
      options.extraBit = seed % 3 != 0;
      layout::ViewDrawScene scene(options, seed);
      layout::ViewDrawScene::Outputs out = scene.MakeOutputs();
      layout::VisibleListJobRecord lists = scene.VisibleListJob(out);
      // One thread in ascending order: entries land in the same places.
      JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::BuildVisibleListsJob), &lists, scene.Batches(),
                           RangeShape{}, 1);
      std::vector<layout::IndirectDrawArgs> arguments(2000);
      std::vector<layout::IndirectVisibleEntry> entries(20000);
      layout::SharedIndirectCounters counters = {int32_t(seed), int32_t(seed) * 3};
      layout::DrawOutputJobRecord allocate = scene.OutputJob(out, seed == 3 ? 0 : 20000, 2000, &counters);
      JobRunner::RunSingle(set.Get<JobFunction>(KernelSlot::AllocateDrawOutputJob), &allocate);
      layout::EmitDrawJobRecord emit =
          scene.EmitJob(out, allocate.indirectVisibleCapacity, arguments.data(), entries.data());
      JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::EmitDrawCommandsJob), &emit, scene.Batches(),
                           RangeShape{3, false, false, seed}, 4);
      outputs.Add(out.batchFirstEntry);
      outputs.Add(out.batchEntryCount);
      outputs.Add(out.entryCodes);
      outputs.Add(out.entryInstanceCounts);
      outputs.Add(out.stats);
      outputs.Add(out.batchFirstCommand);
      outputs.Add(out.entryFirstVisible);
      outputs.Add(out.ranges.data(), size_t(out.output.rangeCount));
      outputs.AddValue(out.indirect);
      outputs.AddValue(counters);
      const layout::DrawOutputRecord& record = out.output;
      if (record.directCommandCount > 0) {
        outputs.Add(record.directCommands, size_t(record.directCommandCount));
        outputs.Add(record.visibleValues, size_t(record.visibleValueCount));
      }
      if (record.indirectCommandCount > 0)
        outputs.Add(record.indirectCommands, size_t(record.indirectCommandCount));
      outputs.Add(arguments);
      outputs.Add(entries);
    }
  });
}

TEST_F(DrawOutputDifferential, BitGatheringJobs) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(12);
    constexpr int32_t kSlots = 700;
    constexpr int32_t kWords = (kSlots + 63) / 64;
    auto word = [&] { return uint64_t(random()) << 32 | random(); };
    std::vector<uint64_t> source(kWords), destination(kWords), current(kWords), stored(kWords), marked(kWords);
    std::vector<int32_t> index(kSlots), values(64 * kWords);
    for (auto* words : {&source, &destination, &current, &stored, &marked}) {
      for (uint64_t& w : *words) w = word();
    }
    for (int32_t& i : index) i = int32_t(random() % kSlots);
    for (int32_t& v : values) v = int32_t(random());

    layout::GatherVisibilityBitsData gather = {};
    gather.sourceBits = source.data();
    gather.sourceIndex = index.data();
    gather.destination = destination.data();
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::GatherVisibilityBitsJob), &gather, kSlots,
                         RangeShape{5, false, false, 3}, 4);
    outputs.Add(destination);

    const int32_t bitCount = kSlots - 20;
    int32_t counter = 0;
    std::vector<int32_t> collected(64 * kWords, -1);
    layout::CollectClearedBitsData collect = {};
    collect.bitCount = &bitCount;
    collect.valueOfBit = values.data();
    collect.currentWords = current.data();
    collect.storedWords = stored.data();
    collect.outputCounter = &counter;
    collect.output = collected.data();
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::CollectClearedBitsJob), &collect, kWords, RangeShape{},
                         1);
    outputs.Add(current);
    outputs.Add(stored);
    outputs.Add(collected);

    layout::InstanceDataStoreFixture store(kSlots);
    for (int32_t s = 0; s < kSlots; ++s) {
      store.Renderers()[s].flags = uint16_t(random());
      store.InstanceIndex()[s] = int32_t(random() % kSlots);
      store.RendererId()[s] = word();
      store.SetBit(layout::InstanceDataStoreFixture::kEngineFlag, s, random() % 2);
    }
    std::vector<uint64_t> outValues(kSlots);
    std::vector<int32_t> outIndexes(kSlots);
    int32_t selected = 0;
    layout::SelectNewFlaggedData select = {};
    select.store = store.Store();
    select.bitsByIndex = source.data();
    select.markedWords = marked.data();
    select.outValues = outValues.data();
    select.outIndexes = outIndexes.data();
    select.outputCounter = &selected;
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::SelectNewFlaggedJob), &select, kSlots,
                         RangeShape{64, true, false, 0}, 1);
    outputs.Add(marked);
    outputs.Add(outValues);
    outputs.Add(outIndexes);
  });
}

TEST_F(DrawOutputDifferential, DistanceCullHeightGridAndTransformTracking) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(33);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);

    constexpr int32_t kItems = 600;
    std::vector<uint8_t> records(64 * kItems);
    std::vector<float> matrices(16 * kItems), values16(4 * kItems), multipliers(kItems);
    std::vector<uint32_t> values8(2 * kItems), layers(kItems);
    std::vector<layout::DistanceLimit> limits(kItems);
    std::vector<layout::BoundingSphere> spheres(kItems);
    std::vector<int32_t> ids(kItems), candidates(kItems);
    for (int32_t d = 0; d < kItems; ++d) {
      for (int k = 0; k < 64; ++k) records[64 * d + k] = uint8_t(random());
      for (int k = 0; k < 16; ++k) matrices[16 * d + k] = value(random);
      for (int k = 0; k < 4; ++k) values16[4 * d + k] = value(random);
      values8[2 * d] = uint32_t(random());
      values8[2 * d + 1] = uint32_t(random());
      layers[d] = uint32_t(random());
      multipliers[d] = value(random) / 10.0f;
      limits[d] = {std::fabs(value(random)), float(random() % 5) / 4.0f};
      spheres[d] = {{value(random), value(random), value(random)}, std::fabs(value(random)) / 10.0f};
      ids[d] = int32_t(random());
      candidates[d] = int32_t(random() % kItems);
    }
    std::vector<uint8_t> outRecords(64 * kItems);
    std::vector<layout::PackedInstanceRecord> outPacked(kItems);
    std::vector<int32_t> outIds(kItems);
    std::vector<layout::InstanceBatchRange> outBatches(kItems);
    int32_t batches = 0;
    layout::DistanceCullData cull = {};
    cull.sourceRecords = records.data();
    cull.matrices = matrices.data();
    cull.limits = limits.data();
    cull.values8 = values8.data();
    cull.values16 = values16.data();
    cull.layerRecords = layers.data();
    cull.fadeMultipliers = multipliers.data();
    cull.spheres = spheres.data();
    cull.ids = ids.data();
    cull.camera[0] = 3.0f;
    cull.layerMask = 0xFFFF7FFFu;
    cull.candidates = candidates.data();
    cull.candidateCount = kItems;
    cull.distanceOverride = 30.0f;
    cull.outRecords = outRecords.data();
    cull.outPacked = outPacked.data();
    cull.outIds = outIds.data();
    cull.outBatches = outBatches.data();
    cull.outBatchCount = &batches;
    JobRunner::RunSingle(set.Get<JobFunction>(KernelSlot::DistanceCullBatchJob), &cull);
    outputs.Add(outRecords);
    outputs.Add(outPacked);
    outputs.Add(outIds);
    outputs.Add(outBatches);
    outputs.AddValue(batches);

    constexpr int32_t kWidth = 37, kRows = 23;
    std::vector<float> heights(kWidth * kRows);
    for (float& h : heights) h = value(random);
    std::vector<uint8_t> mask((kWidth - 1) * (kRows - 1));
    for (uint8_t& m : mask) m = uint8_t(random());
    std::vector<float> positions(3 * heights.size()), uvs(2 * heights.size()), normals(3 * heights.size());
    std::vector<int32_t> indexes(6 * mask.size());
    layout::HeightGridMeshData grid = {heights.data(),     0, mask.data(),      0, kWidth,     kRows,
                                       {0.3f, 1.7f, 2.9f}, 0, positions.data(), 0, uvs.data(), 0,
                                       normals.data(),     0, indexes.data()};
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::HeightGridMeshJob), &grid, kWidth * kRows,
                         RangeShape{7, false, false, 5}, 4);
    outputs.Add(positions);
    outputs.Add(uvs);
    outputs.Add(normals);
    outputs.Add(indexes);

    constexpr int32_t kTransforms = 300;
    std::vector<int32_t> order(kTransforms);
    std::vector<EngineHost::Transform> transforms(kTransforms);
    std::vector<float> stored(10 * kTransforms), inputs(16 * kTransforms);
    std::vector<float> products(16 * kTransforms), trs(16 * kTransforms), boundingSpheres(4 * kTransforms);
    std::vector<uint8_t> dirty(kTransforms);
    std::vector<int32_t> modes(kTransforms);
    for (int32_t s = 0; s < kTransforms; ++s) {
      order[s] = (s * 101 + 7) % kTransforms;
      auto& t = transforms[s];
      for (float& x : t.position) x = value(random);
      for (float& x : t.rotation) x = value(random) / 50.0f;
      for (float& x : t.localScale) x = value(random);
      for (float& x : t.localToWorld) x = value(random);
      dirty[s] = uint8_t(random());
      modes[s] = int32_t(random() % 2);
    }
    for (float& x : stored) x = random() % 2 ? value(random) : 0.0f;
    for (float& x : inputs) x = value(random);
    host.SetTransformArray(1, order, transforms);
    layout::TrackTransformData track = {};
    track.positions = stored.data();
    track.rotations = stored.data() + 3 * kTransforms;
    track.scales = stored.data() + 7 * kTransforms;
    track.dirty = dirty.data();
    track.modes = modes.data();
    track.inputs = inputs.data();
    track.products = products.data();
    track.trs = trs.data();
    track.spheres = boundingSpheres.data();
    track.threshold = 0.5f;
    layout::TransformArrayRef array = {1, layout::kStealRanges, 0};
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::TrackTransformChangesJob), &track, kTransforms,
                         RangeShape{4, false, false, 9}, 4, &array);
    outputs.Add(stored);
    outputs.Add(dirty);
    outputs.Add(products);
    outputs.Add(trs);
    outputs.Add(boundingSpheres);
  });
}

}  // namespace
