// Both sets of the visible-list, draw-output, bit-gathering and small
// rendering jobs, fed the same random inputs, write the same bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/rendering/DistanceCullBatchJob.h"
#include "kernlib/rendering/HeightGridMeshJob.h"
#include "kernlib/rendering/TrackTransformChangesJob.h"
#include "kernlib/rendering/VisibilityBitJobs.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/SmallRenderingJobFixtures.h"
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

// The three jobs run as a chain within each seed: the list job fills `out`, allocation works from
// it, and emission needs both `out` and the allocated record, so their order cannot change. The
// outputs of all six seeds go into one byte sequence, so a reported difference offset counts from
// the start of seed 1, not from the start of the seed that failed.
TEST_F(DrawOutputDifferential, VisibleListsAllocationAndEmission) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      layout::ViewDrawScene::Options options;
      // Seeds 1 to 5 give 2 to 6 splits and seed 6 gives 1. The two bits below vary on other
      // periods: seed 2 has both, seed 3 neither, and seed 6 pairs a single split with fading
      // alone.
      options.splitCount = 1 + int32_t(seed % 6);
      options.fadingBit = seed % 2 == 0;
      options.extraBit = seed % 3 != 0;
      layout::ViewDrawScene scene(options, seed);
      layout::ViewDrawScene::Outputs out = scene.MakeOutputs();
      layout::VisibleListJobRecord lists = scene.VisibleListJob(out);
      // One thread in ascending order: entries land in the same places.
      JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::BuildVisibleListsJob), &lists, scene.Batches(),
                           RangeShape{}, 1);
      // Both arrays start zeroed and are as long as the capacities passed to `OutputJob`, so slots
      // no job writes compare equal.
      std::vector<layout::IndirectDrawArgs> arguments(2000);
      std::vector<layout::IndirectVisibleEntry> entries(20000);
      // The shared counters start away from zero, at 2 and 6 for seed 2 for example, as if other
      // views had already taken space.
      layout::SharedIndirectCounters counters = {int32_t(seed), int32_t(seed) * 3};
      // Seed 3 offers no indirect visible capacity at all, while the entry array keeps its full
      // length.
      layout::DrawOutputJobRecord allocate = scene.OutputJob(out, seed == 3 ? 0 : 20000, 2000, &counters);
      JobRunner::RunSingle(set.Get<JobFunction>(KernelSlot::AllocateDrawOutputJob), &allocate);
      // Built only after allocation has run, because it takes the capacity from the record that
      // the job was given.
      layout::EmitDrawJobRecord emit =
          scene.EmitJob(out, allocate.indirectVisibleCapacity, arguments.data(), entries.data());
      // Unlike the list job, emission runs on four threads over shuffled ranges of up to 3
      // batches. The bytes can only agree if the place of each batch's commands does not depend on
      // which thread gets there first.
      JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::EmitDrawCommandsJob), &emit, scene.Batches(),
                           RangeShape{3, false, false, seed}, 4);
      outputs.Add(out.batchFirstEntry);
      outputs.Add(out.batchEntryCount);
      outputs.Add(out.entryCodes);
      outputs.Add(out.entryInstanceCounts);
      outputs.Add(out.stats);
      outputs.Add(out.batchFirstCommand);
      outputs.Add(out.entryFirstVisible);
      // Only the first `rangeCount` ranges are compared; what lies after them is not output.
      outputs.Add(out.ranges.data(), size_t(out.output.rangeCount));
      outputs.AddValue(out.indirect);
      outputs.AddValue(counters);
      const layout::DrawOutputRecord& record = out.output;
      // The record holds pointers, which differ between runs, so the memory they lead to is added
      // up to its count and the record itself never is.
      if (record.directCommandCount > 0) {
        outputs.Add(record.directCommands, size_t(record.directCommandCount));
        outputs.Add(record.visibleValues, size_t(record.visibleValueCount));
      }
      if (record.indirectCommandCount > 0)
        outputs.Add(record.indirectCommands, size_t(record.indirectCommandCount));
      // The whole arrays are added, unused tails included, so a write beyond the expected commands
      // or entries also shows up as a difference.
      outputs.Add(arguments);
      outputs.Add(entries);
    }
  });
}

// One generator with a fixed seed supplies every input, so both sets see the same words as long as
// the draws stay in the same order. `source` serves two jobs: the gather job reads it as its
// source bits and the select job as its bits by index.
TEST_F(DrawOutputDifferential, BitGatheringJobs) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(12);
    constexpr int32_t kSlots = 700;
    // 700 slots round up to 11 words, or 704 bits, which leaves 4 spare bits in the last word.
    constexpr int32_t kWords = (kSlots + 63) / 64;
    // The generator yields 32 bits a call, so a 64-bit word takes two draws.
    auto word = [&] { return uint64_t(random()) << 32 | random(); };
    std::vector<uint64_t> source(kWords), destination(kWords), current(kWords), stored(kWords), marked(kWords);
    std::vector<int32_t> index(kSlots), values(64 * kWords);
    for (auto* words : {&source, &destination, &current, &stored, &marked}) {
      for (uint64_t& w : *words) w = word();
    }
    // Indexes are drawn with repeats, so several slots can read the same source bit and some bits
    // are read by none.
    for (int32_t& i : index) i = int32_t(random() % kSlots);
    for (int32_t& v : values) v = int32_t(random());

    layout::GatherVisibilityBitsData gather = {};
    gather.sourceBits = source.data();
    gather.sourceIndex = index.data();
    gather.destination = destination.data();
    // Short ranges share words, and the one that starts a block writes its
    // word whole: on one thread their order, so the words, are the same for
    // both sets.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::GatherVisibilityBitsJob), &gather, kSlots,
                         RangeShape{5, false, false, 3}, 1);
    outputs.Add(destination);

    // 680 bits end inside the last word, at its bit 40, so the job has to cut that word short
    // instead of taking it whole.
    const int32_t bitCount = kSlots - 20;
    int32_t counter = 0;
    // There is room for every bit of every word, and -1 marks the places the job leaves alone.
    std::vector<int32_t> collected(64 * kWords, -1);
    layout::CollectClearedBitsData collect = {};
    collect.bitCount = &bitCount;
    collect.valueOfBit = values.data();
    collect.currentWords = current.data();
    collect.storedWords = stored.data();
    collect.outputCounter = &counter;
    collect.output = collected.data();
    // Values are appended through a shared counter, so their order depends on the order of the
    // ranges; one thread keeps it fixed.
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
    // Ranges stay within 64-slot blocks, so no two of them touch the same word of `marked`. The
    // single thread then fixes the order in which selected slots take their output places.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::SelectNewFlaggedJob), &select, kSlots,
                         RangeShape{64, true, false, 0}, 1);
    outputs.Add(marked);
    outputs.Add(outValues);
    outputs.Add(outIndexes);
  });
}

// Three unrelated jobs share one generator. An extra draw in an early part changes the inputs of
// all later parts, though equally for both sets.
TEST_F(DrawOutputDifferential, DistanceCullHeightGridAndTransformTracking) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(33);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);

    constexpr int32_t kItems = 600;
    layout::DistanceCullFixture items(kItems, random);
    std::vector<int32_t> candidates(kItems);
    for (int32_t d = 0; d < kItems; ++d) {
      // The first limit lies between 0 and 50 and the second is one of 0, 0.25, 0.5, 0.75 and 1; a
      // draw of 7 gives 2 / 4 = 0.5.
      items.limits[d] = {std::fabs(value(random)), float(random() % 5) / 4.0f};
      items.spheres[d] = {{value(random), value(random), value(random)}, std::fabs(value(random)) / 10.0f};
      items.layers[d] = uint32_t(random());
      // Candidates can name an item twice or leave it out.
      candidates[d] = int32_t(random() % kItems);
    }
    layout::DistanceCullData cull = items.Job(candidates, 30.0f, 0xFFFF7FFFu);
    JobRunner::RunSingle(set.Get<JobFunction>(KernelSlot::DistanceCullBatchJob), &cull);
    outputs.Add(items.outRecords);
    outputs.Add(items.outPacked);
    outputs.Add(items.outIds);
    outputs.Add(items.outBatches);
    outputs.AddValue(items.outBatchCount);

    layout::HeightGridFixture grid(37, 23, random);
    layout::HeightGridMeshData gridJob = grid.Job();
    // The 851 vertices are handed out in shuffled ranges of up to 7 on four threads, so what is
    // written for a vertex must depend on its index alone.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::HeightGridMeshJob), &gridJob, 37 * 23,
                         RangeShape{7, false, false, 5}, 4);
    outputs.Add(grid.positions);
    outputs.Add(grid.uvs);
    outputs.Add(grid.normals);
    outputs.Add(grid.indexes);

    constexpr int32_t kTransforms = 300;
    layout::TrackedTransformsFixture tracked(kTransforms, random);
    std::vector<EngineHost::Transform> transforms = layout::EngineTransforms(kTransforms, random);
    std::vector<int32_t> order(kTransforms);
    for (int32_t s = 0; s < kTransforms; ++s) {
      // 101 and 300 share no factor, so this is a permutation (7, 108, 209, 10, ...): each tracked
      // item belongs to exactly one transform and no two threads update the same one.
      order[s] = (s * 101 + 7) % kTransforms;
      for (float& x : transforms[s].localScale) x = value(random);
      // Every fourth transform takes over the position already tracked for its item, three floats,
      // so the job meets unmoved positions as well as moved ones. Slot 0 maps to item 7 and copies
      // floats 21 to 23.
      if (s % 4 == 0) std::memcpy(transforms[s].position, &tracked.positions[3 * order[s]], 12);
    }
    // The key 1 has to match the one in `array` below. Each set runs on its own host, so the array
    // is registered again for each.
    host.SetTransformArray(1, order, transforms);
    layout::TrackTransformData track = tracked.Job();
    layout::TransformArrayRef array = {1, layout::kStealRanges, 0};
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::TrackTransformChangesJob), &track, kTransforms,
                         RangeShape{4, false, false, 9}, 4, &array);
    outputs.Add(tracked.positions);
    outputs.Add(tracked.rotations);
    outputs.Add(tracked.scales);
    outputs.Add(tracked.dirty);
    outputs.Add(tracked.products);
    outputs.Add(tracked.trs);
    outputs.Add(tracked.spheres);
  });
}

}  // namespace
