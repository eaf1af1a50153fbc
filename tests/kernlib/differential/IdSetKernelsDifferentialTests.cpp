// Both sets of the id-set and mask-id kernels, fed the same random renderers,
// masks and ids, leave the same registry, lists and outputs.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/IdSets.h"
#include "kernlib/rendering/MaskIds.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/MaskIdRegistryFixture.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;
using Renderer = layout::DescriptionBatchFixture::Renderer;

using GetOrCreateFunction = decltype(&layout::GetOrCreateMaskIds);
using ChangedFunction = decltype(&layout::AnyRendererMaskChanged);
using FilterFunction = decltype(&layout::FilterMappedIds);

using IdSetKernelsDifferential = DifferentialTest;

// The registry, the ids it hands out and the store are carried from stage to stage: ids written by
// the mask-id calls become part of the handles in the store, which the change check and the key
// selection then read. The generator is built inside the lambda, so a run of either set starts the
// same sequence again. Adding or moving a draw changes the input of what follows it.
TEST_F(IdSetKernelsDifferential, MaskIdsFilteringAndSelection) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(31);
    layout::MaskSettings settings = {};
    settings.lightProbeBit = 50;
    settings.lightingIndexBit = 33;
    settings.baseMask = 0x1000;
    settings.extraMask = 0x60000;
    layout::MaskIdRegistryFixture registry(host.ThreadIndexCount());

    // Five chunks of 40 make the 200 renderers that the ids, the store and the instance list are
    // sized for. A change to one number has to be made in the others too.
    std::vector<std::vector<Renderer>> chunks(5);
    const uint16_t flagChoices[] = {0x0010, 0x0810, 0x0285, 0x0030, 0x0800};
    for (auto& chunk : chunks) {
      // Braces evaluate left to right, so the flag is drawn before the second value, which runs
      // from -3 to 3.
      for (int i = 0; i < 40; ++i) chunk.push_back({flagChoices[random() % 5], int16_t(int(random() % 7) - 3)});
    }
    layout::DescriptionBatchFixture batch(chunks, true, true);
    // The fill of -2 gives entries that a kernel leaves alone a fixed value in the compared
    // output.
    std::vector<int16_t> ids(200, -2);
    int16_t* idOutput = ids.data();
    // The second pass starts from the registry the first one left, so it covers masks already
    // known as well as new ones.
    for (const uint64_t caller : {0x0ull, 0x4ull}) {
      outputs.AddValue(set.Get<GetOrCreateFunction>(KernelSlot::GetOrCreateMaskIds)(
          registry.Pointer(), &settings, &batch.Batch(), &caller, false, &idOutput));
      outputs.Add(ids);
    }
    const uint64_t single = 0x80;
    outputs.AddValue(set.Get<GetOrCreateFunction>(KernelSlot::GetOrCreateMaskIds)(
        registry.Pointer(), &settings, &batch.Batch(), &single, true, &idOutput));
    for (const auto& [mask, id] : registry.IdOfMask()) {
      outputs.AddValue(mask);
      outputs.AddValue(id);
      outputs.Add(registry.BitsOf(id));
    }
    // One list for each bit of a 64-bit mask.
    for (int b = 0; b < 64; ++b) outputs.Add(registry.IdsOfBit(b));

    layout::InstanceDataStoreFixture store(200);
    store.MapIdentity(200);
    for (int32_t s = 0; s < 200; ++s) {
      // Slot s takes the flags of the renderer at the same place in the batch: slot 85 reads chunk
      // 2, entry 5.
      store.Renderers()[s].flags = chunks[s / 40][s % 40].flags;
      store.LightingIndex()[s] = int16_t(random() % 3 == 0 ? 1 : -1);
      // The slot number sits above the low six bits and the id within them: slot 3 with id 5 gives
      // 197. An id outside 0 to 63 would spill into the slot number.
      store.Handle()[s] = s << 6 | ids[s];
      store.MeshKey()[s] = random() % 90;
    }
    std::vector<int32_t> instances(200);
    for (int32_t i = 0; i < 200; ++i) instances[i] = i;
    const int32_t* instanceOutput = instances.data();
    for (const uint64_t required : {0x0ull, 0x1000ull, 0x60000ull}) {
      outputs.AddValue(set.Get<ChangedFunction>(KernelSlot::AnyRendererMaskChanged)(
          registry.Pointer(), &settings, &instanceOutput, &batch.Batch(), &store.Store(), &required));
    }

    // Only the first 60 keys go into the map, while the filter is given all 120. A later key is
    // mapped only if it equals one of the first 60.
    std::vector<uint64_t> keys;
    for (int i = 0; i < 120; ++i) keys.push_back(random() % 300);
    std::vector<uint64_t> values(60);
    for (size_t i = 0; i < values.size(); ++i) values[i] = i;
    layout::ConcurrentTableRecord map(host.ThreadIndexCount());
    map.Reserve(64 + 16 * host.ThreadIndexCount(), 8, 8);
    layout::ParallelMapAddData addData = {};
    addData.keys = keys.data();
    addData.values = values.data();
    addData.map = map.table();
    JobRunner::RunWithThreadIndex(set.Get<JobFunction>(KernelSlot::ParallelMapAddJob), &addData, sizeof(addData),
                                  offsetof(layout::ParallelMapAddData, threadIndex), 60, RangeShape{}, 1);
    // The {1, 0} goes with storage that a vector owns. Tracked memory uses 4 instead, both in the
    // list and in the release call.
    layout::UnsafeArrayList keyList = {keys.data(), 120, 120, {1, 0}, 0};
    layout::UnsafeArrayList* filtered = nullptr;
    set.Get<FilterFunction>(KernelSlot::FilterMappedIds)(map.table(), &keyList, {4, 0}, &filtered);
    outputs.Add(static_cast<const uint64_t*>(filtered->pointer), size_t(filtered->length));
    // The elements are released before the list record, because their address is read from that
    // record.
    EngineHost::ReleaseTracked(filtered->pointer, 4);
    EngineHost::ReleaseTracked(filtered, 4);

    std::vector<uint64_t> sorted;
    // Multiples of 3 from 0 to 87, in ascending order as the job's name asks, against mesh keys
    // from 0 to 89: some slots match and others do not.
    for (uint64_t k = 0; k < 90; k += 3) sorted.push_back(k);
    std::vector<int32_t> selected(200, -1);
    // The list starts empty with room for all 200 slots. One thread keeps the order of the
    // selected entries fixed, and the -1 fill keeps the unused tail equal.
    layout::UnsafeArrayList selectedList = {selected.data(), 0, 200, {1, 0}, 0};
    layout::SelectSortedIds64Data selectData = {};
    selectData.store = store.Store();
    selectData.sortedKeys = sorted.data();
    selectData.keyCount = int32_t(sorted.size());
    selectData.output = &selectedList;
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::SelectSortedIds64Job), &selectData, 200,
                         RangeShape{64, true, false, 0}, 1);
    outputs.AddValue(selectedList.length);
    outputs.Add(selected);

    map.FreeStorage();
    registry.Free();
  });
}

}  // namespace
