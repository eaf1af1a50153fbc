// Both sets of the instance kernels, fed the same random sequence of
// creations, retypes, releases and look-ups, leave the same store bytes.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/InstanceIndexJobs.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/IndexAllocatorFixture.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;
using layout::ListOf;

using AssignFunction = decltype(&layout::AssignInstanceHandles);
using ReleaseFunction = decltype(&layout::ReleaseInstanceHandles);

using InstanceKernelsDifferential = DifferentialTest;

// Five steps work on one store, allocator record and id map: assign 300 instances, release some,
// assign a mix of new and existing ones, look up the original ids, and turn the found indexes into
// global ones. A difference in an early step therefore carries on into the later ones, and the
// whole state is compared once at the end.
TEST_F(InstanceKernelsDifferential, AssignReleaseAndIndexJobs) {
  ExpectSetsAgree([](EngineHost& host, const SetEntries& set, OutputBytes& outputs) {
    const auto assign = set.Get<AssignFunction>(KernelSlot::AssignInstanceHandles);
    const auto release = set.Get<ReleaseFunction>(KernelSlot::ReleaseInstanceHandles);
    std::mt19937 random(97);
    layout::InstanceDataStoreFixture store(400, 1);
    layout::IndexAllocatorsFixture allocators;
    layout::ConcurrentTableRecord idMapRecord(host.ThreadIndexCount());
    const layout::UnsafeConcurrentHashTableRef idMap = {idMapRecord.table(), {4, 0}, 0};

    std::vector<uint64_t> ids;
    std::vector<int16_t> types;
    for (int32_t r = 0; r < 300; ++r) {
      // The multiplication copies the 32-bit draw into both halves, so 0x12345678 becomes
      // 0x1234567812345678. The step that builds mixedIds relies on the equal halves.
      ids.push_back(random() * 0x100000001ull);
      // About one type in 40 is 64, well above the usual 0 to 7. The second draw happens only for
      // the others.
      types.push_back(int16_t(random() % 40 == 0 ? 64 : random() % 8));
    }
    layout::UnsafeArrayList inner = ListOf(ids);
    layout::UnsafeArrayList lists = {&inner, 1, 1, {1, 0}, 0};
    layout::UnsafeArrayList typeList = ListOf(types);
    std::vector<int32_t> indexes(300, -1);
    // The list is a view of the vector, so the indexes that assign writes can be read from the
    // vector afterwards.
    layout::UnsafeArrayList indexList = ListOf(indexes);
    assign(1, &lists, &typeList, allocators.Record(), &store.Store(), &indexList, &idMap);
    int32_t flag800 = 0;
    for (int32_t r = 0; r < 300; ++r) {
      const int32_t slot = store.SlotOf(indexes[r]);
      // An index without a slot has no place in the per-slot arrays, and writing through a
      // negative slot would land before their start.
      if (slot < 0) continue;
      store.RendererId()[slot] = ids[r];
      store.Renderers()[slot].flags = uint16_t(random() % 3 == 0 ? 0x810 : 0x285);
      // The flags are written straight into the store, so the matching count has to be kept by
      // hand and set before release runs. Of the two values, 0x810 has the 0x800 bit and 0x285
      // does not.
      flag800 += store.Renderers()[slot].flags & 0x800 ? 1 : 0;
      store.SetBit(layout::InstanceDataStoreFixture::kEngineFlag, slot, random() % 2);
      // The tag shows where the bytes of an instance end up after slots move. It wraps at 256, so
      // instance 299 is tagged 43.
      store.ExtraBytes(0, 1)[slot] = uint8_t(r);
    }
    store.SetFlag800Count(flag800);

    std::vector<int32_t> released;
    // Draws are made with replacement, so an index can appear in the release list more than once.
    for (int k = 0; k < 90; ++k) released.push_back(indexes[random() % 300]);
    const kernlib::Int32List releaseList = {released.data(), int32_t(released.size()), 0};
    layout::UnsafeConcurrentHashTable* table = idMap.table;
    release(&releaseList, allocators.Record(), &store.Store(), &table);

    std::vector<int32_t> mixed;
    // Ten of the 40 entries are -1, asking for a new instance. The others are indexes from the
    // first assignment, some of which may have just been released.
    for (int k = 0; k < 40; ++k) mixed.push_back(k % 4 == 0 ? -1 : indexes[random() % 300]);
    std::vector<uint64_t> mixedIds(ids.begin(), ids.begin() + 40);
    // Flipping the low 16 bits makes the two halves differ, so none of these ids can equal an
    // original one: 0x1234567812345678 becomes 0x123456781234A987.
    for (uint64_t& id : mixedIds) id ^= 0xFFFF;
    layout::UnsafeArrayList mixedInner = ListOf(mixedIds);
    layout::UnsafeArrayList mixedLists = {&mixedInner, 1, 1, {1, 0}, 0};
    std::vector<int16_t> mixedTypes(types.begin() + 100, types.begin() + 140);
    layout::UnsafeArrayList mixedTypeList = ListOf(mixedTypes);
    layout::UnsafeArrayList mixedIndexList = ListOf(mixed);
    assign(3, &mixedLists, &mixedTypeList, allocators.Record(), &store.Store(), &mixedIndexList, &idMap);

    // The two ranges cover entries 0 to 149 and 150 to 299 without overlap, so they can be handled
    // on separate threads without sharing an output entry.
    kernlib::ListRange ranges[] = {{0, 0, 0, 150}, {0, 150, 150, 150}};
    std::vector<int32_t> found(300, 0);
    int32_t misses = 0;
    layout::LookupInstanceIndicesData lookupData = {};
    lookupData.ranges = ranges;
    lookupData.idMap = idMap.table;
    lookupData.idLists = &inner;
    lookupData.instanceIndexes = found.data();
    lookupData.missCount = &misses;
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::LookupInstanceIndicesJob), &lookupData, 2,
                         RangeShape{1, false, false, 5}, 2);

    std::vector<int32_t> typeSlots = {7, 6, 5, 4, 3, 2, 1};
    // The bases are 1000 apart and at most 340 instances are ever requested, so the indexes of
    // different type slots stay apart.
    std::vector<int32_t> bases = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    layout::UnsafeArrayList typeSlotList = ListOf(typeSlots);
    std::vector<int32_t> packed(300, 0);
    layout::HandlesToGlobalIndicesData toGlobalData = {};
    toGlobalData.store = store.Store();
    toGlobalData.baseOfTypeSlot = bases.data();
    toGlobalData.typeSlots = &typeSlotList;
    // This job reads what the look-up wrote, so it has to run after it.
    toGlobalData.instanceIndexes = found.data();
    toGlobalData.packedIndexes = packed.data();
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::HandlesToGlobalIndicesJob), &toGlobalData, 300,
                         RangeShape{5, false, false, 9}, 4);

    // Per-slot arrays are compared only up to the final slot count, while the index map and the
    // bit words are compared in full.
    const int32_t count = store.SlotCount();
    outputs.AddValue(count);
    outputs.AddValue(store.Flag800Count());
    outputs.Add(store.InstanceIndex().data(), size_t(count));
    outputs.Add(store.Handle().data(), size_t(count));
    outputs.Add(store.RendererId().data(), size_t(count));
    outputs.Add(store.Renderers().data(), size_t(count));
    outputs.Add(store.ExtraBytes(0, 1).data(), size_t(count));
    for (int32_t i = 0; i < store.MapLength(); ++i) outputs.AddValue(store.SlotOf(i));
    for (int b = 0; b < layout::InstanceDataStoreFixture::kBitSets; ++b) {
      outputs.Add(store.Words(layout::InstanceDataStoreFixture::BitSet(b)));
    }
    outputs.Add(indexes);
    outputs.Add(mixed);
    outputs.Add(found);
    outputs.AddValue(misses);
    outputs.Add(packed);
  });
}

}  // namespace
