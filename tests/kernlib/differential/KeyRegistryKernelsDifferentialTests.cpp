// Both sets of the key registries and the work splitter, fed the same keys,
// items and counts, leave the same slots, ids, records and pieces.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/KeyRegistries.h"
#include "kernlib/rendering/SplitWorkChunks.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/ShortIdRegistryFixture.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
namespace layout = kernlib::KERNLIB_ISA;
using layout::ListOf;

using CollectFunction = decltype(&layout::CollectReferencingIds);
using SlotsFunction = decltype(&layout::AssignKeySlots);
using ShortIdsFunction = decltype(&layout::AssignShortIds);
using SplitFunction = decltype(&layout::SplitWorkChunks);

using KeyRegistryKernelsDifferential = DifferentialTest;

// The four stages use separate data but share one generator, so a change in the number of draws in
// one stage alters the input of those after it. Memory that a stage takes from the tracked
// allocator is given back inside the lambda, once its contents have been recorded.
TEST_F(KeyRegistryKernelsDifferential, SlotsShortIdsReferencesAndPieces) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(8);
    std::vector<std::vector<uint64_t>> keys(3);
    for (auto& list : keys) {
      // With 150 keys from only 90 values, repeats are certain, both within a list and across
      // lists.
      for (int i = 0; i < 50; ++i) list.push_back(random() % 90);
    }
    std::vector<layout::UnsafeArrayList> keyLists;
    // These are views into the key vectors, which must not grow once the views are made.
    for (auto& list : keys) keyLists.push_back(ListOf(list));
    layout::UnsafeArrayList keyListList = ListOf(keyLists);
    layout::ConcurrentTableRecord map(host.ThreadIndexCount());
    map.Reserve(16, 8, 4);
    // Keys 0, 7, 14 and so on up to 63 already own slots 0 to 9. The map has room for 16 entries,
    // so the new keys are expected to outgrow it.
    for (int32_t s = 0; s < 10; ++s) map.Insert<layout::GoldenKey64>(uint64_t(s * 7), &s, 4);
    // Twelve slots exist: ten owned by keys in the map and two, 10 and 11, on the free list. The
    // arrays are full, so once the free slots are used up a new key needs them to grow.
    layout::UnsafeArrayList groups = {EngineHost::AllocateTracked(12 * 76, 64, 4), 12, 12, {4, 0}, 0};
    layout::UnsafeArrayList cameras = {EngineHost::AllocateTracked(12 * 96, 64, 4), 12, 12, {4, 0}, 0};
    // Each group record carries its own slot number at byte 8.
    for (int32_t s = 0; s < 12; ++s) std::memcpy(static_cast<uint8_t*>(groups.pointer) + 76 * s + 8, &s, 4);
    layout::UnsafeArrayList freeSlots = {EngineHost::AllocateTracked(64, 64, 4), 2, 16, {4, 0}, 0};
    const int32_t freeValues[] = {11, 10};
    std::memcpy(freeSlots.pointer, freeValues, 8);
    const layout::UnsafeConcurrentHashTableRef ref = {map.table(), {4, 0}, 0};
    std::vector<int32_t> slots(150, -1);
    outputs.AddValue(set.Get<SlotsFunction>(KernelSlot::AssignKeySlots)(&keyListList, &groups, &cameras, &ref,
                                                                          &freeSlots, slots.data()));
    outputs.Add(slots);
    outputs.AddValue(groups.length);
    outputs.AddValue(freeSlots.length);
    // The addresses are taken from the lists and not from the first allocations, because a kernel
    // that grows a list replaces its storage.
    for (auto* list : {&groups, &cameras, &freeSlots}) EngineHost::ReleaseTracked(list->pointer, 4);
    map.FreeStorage();

    layout::ShortIdRegistryFixture registry(host.ThreadIndexCount());
    std::vector<layout::ShortIdRequest> requests(80);
    for (auto& request : requests) {
      std::memset(request.carried, int(random() % 256), sizeof(request.carried));
      // Eighty requests share 30 possible keys, so several must carry the same key.
      request.key = uint32_t(random() % 30) * 1000;
      request.value = int32_t(random());
    }
    layout::UnsafeArrayList requestList = ListOf(requests);
    std::vector<layout::ShortIdAssignment> assignments(80);
    uint64_t mask = 0;
    set.Get<ShortIdsFunction>(KernelSlot::AssignShortIds)(&registry.registry, &requestList, assignments.data(), &mask);
    outputs.Add(assignments);
    outputs.AddValue(mask);
    const auto* records = static_cast<const layout::ShortIdRecord*>(registry.records.pointer);
    // Fields are recorded one by one because the records also refer to allocated memory, whose
    // addresses may differ between runs. Only the capacity of that inner list is compared.
    for (int32_t r = 0; r < registry.records.length; ++r) {
      outputs.AddValue(records[r].key);
      outputs.AddValue(records[r].value);
      outputs.AddValue(records[r].active);
      outputs.AddValue(records[r].items.capacity);
    }

    std::vector<layout::MaterialListRecord> items(60);
    std::vector<std::vector<uint64_t>> values(60);
    std::vector<uint64_t> ids(60);
    for (int32_t k = 0; k < 60; ++k) {
      // Clearing the whole record leaves isInline at 0 for the longer lists and gives unused bytes
      // a fixed value.
      std::memset(&items[size_t(k)], 0, sizeof(layout::MaterialListRecord));
      const int32_t count = int32_t(random() % 6);
      for (int32_t v = 0; v < count; ++v) values[size_t(k)].push_back(random() % 200);
      items[size_t(k)].materialCount = count;
      // Up to three ids are stored in the record itself and four or five in a separate list. A
      // count of 0 takes the inline form, with no ids.
      if (count <= 3) {
        items[size_t(k)].isInline = 1;
        for (int32_t v = 0; v < count; ++v) items[size_t(k)].inlineIds[v] = values[size_t(k)][size_t(v)];
      } else {
        items[size_t(k)].list = ListOf(values[size_t(k)]);
      }
      // The id names its item: item 10 gets 0x100A, so an output entry can be traced back to the
      // record that produced it.
      ids[size_t(k)] = 0x1000 + uint64_t(k);
    }
    // Ascending, with a run of neighbours from 50 to 52 and with 199, the highest id an item can
    // hold.
    std::vector<uint64_t> references = {3, 17, 50, 51, 52, 199};
    layout::UnsafeArrayList referenceList = ListOf(references);
    layout::UnsafeArrayList itemList = ListOf(items);
    const uint64_t* idPointer = ids.data();
    layout::UnsafeArrayList referencing = {nullptr, 0, 0, {4, 0}, 0};
    set.Get<CollectFunction>(KernelSlot::CollectReferencingIds)(&referenceList, &itemList, &idPointer, &referencing);
    outputs.Add(static_cast<const uint64_t*>(referencing.pointer), size_t(referencing.length));
    // The list started without storage and may still have none if nothing was added.
    if (referencing.pointer != nullptr) EngineHost::ReleaseTracked(referencing.pointer, 4);

    struct Item {
      uint64_t unread;
      int32_t count;
      uint8_t rest[12];
    };
    std::vector<Item> work(20);
    int32_t total = 0;
    for (Item& item : work) {
      // Counts run from -20 to 279. Only positive ones enter the total: 100, -5 and 30 would add
      // up to 130.
      item.count = int32_t(random() % 300) - 20;
      total += item.count > 0 ? item.count : 0;
    }
    layout::UnsafeArrayList workList = ListOf(work);
    for (const uint32_t workers : {0u, 3u, 15u}) {
      layout::UnsafeArrayList chunks = {nullptr, 0, 0, {4, 0}, 0};
      outputs.AddValue(set.Get<SplitFunction>(KernelSlot::SplitWorkChunks)(workers, 40, total, workers == 3,
                                                                           &workList, &chunks));
      outputs.AddValue(chunks.capacity);
      // A piece is 16 bytes long, compared as four 32-bit values.
      outputs.Add(static_cast<const int32_t*>(chunks.pointer), size_t(chunks.length) * 4);
      EngineHost::ReleaseTracked(chunks.pointer, 4);
    }
  });
}

}  // namespace
