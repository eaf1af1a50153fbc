// The instance kernels as the engine reaches them: through their exports
// (kernlib.dll under Wine, the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/InstanceIndexJobs.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/IndexAllocatorFixture.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using AssignFunction = decltype(&layout::AssignInstanceHandles);
using ReleaseFunction = decltype(&layout::ReleaseInstanceHandles);

using InstanceLibrary = InitializedLibraryTest;

// Follows 40 instances from creation to packed indexes. Assign fills the id map, release takes
// four instances out, lookup turns ids back into indexes with -1 for the released ones, and
// toGlobal converts what lookup found. A wrong result early on therefore shows in the later checks
// too.
TEST_F(InstanceLibrary, InstancesAreCreatedLookedUpPackedAndReleasedThroughTheExports) {
  const auto assign = library.Export<AssignFunction>("f387513c79fe8df37fd23c3a8b737be8");
  const auto release = library.Export<ReleaseFunction>("67fc549782e01a95ed1a3a0eea4ba3df");
  const auto toGlobal = library.Export<JobFunction>("27de7fd1f3fca4fbf39101183cf554a5");
  const auto lookup = library.Export<JobFunction>("15746045005fe62dcf7c9f41a291b5b3");
  ASSERT_TRUE(assign && release && toGlobal && lookup);

  layout::InstanceDataStoreFixture store(64);
  layout::IndexAllocatorsFixture allocators;
  layout::ConcurrentTableRecord idMapRecord(host.ThreadIndexCount());
  const layout::UnsafeConcurrentHashTableRef idMap = {idMapRecord.table(), {4, 0}, 0};

  // 40 renderers in one list; types alternate 1 and 2.
  std::vector<uint64_t> ids;
  std::vector<int16_t> types;
  for (int32_t r = 0; r < 40; ++r) {
    ids.push_back(0x5000 + uint64_t(r));
    types.push_back(int16_t(1 + r % 2));
  }
  layout::UnsafeArrayList inner = {ids.data(), 40, 40, {1, 0}, 0};
  // The ids are passed as a list of lists, here with a single inner list. The same inner list is
  // handed to the lookup job later.
  layout::UnsafeArrayList lists = {&inner, 1, 1, {1, 0}, 0};
  layout::UnsafeArrayList typeList = {types.data(), 40, 40, {1, 0}, 0};
  std::vector<int32_t> indexes(40, -1);
  layout::UnsafeArrayList indexList = {indexes.data(), 40, 40, {1, 0}, 0};
  assign(1, &lists, &typeList, allocators.Record(), &store.Store(), &indexList, &idMap);
  // With fresh allocators the indexes come out in the order of the ids, 0 to 39, and the checks
  // below rely on that.
  for (int32_t r = 0; r < 40; ++r) {
    ASSERT_EQ(indexes[r], r);
    // Release is given indexes, not ids; the id stored in the slot gives it the way from an index
    // back to a key of the map.
    store.RendererId()[store.SlotOf(r)] = ids[r];
  }

  // Three neighbours at the start and the last instance, so removal is tried at both ends.
  std::vector<int32_t> released = {0, 1, 2, 39};
  const kernlib::Int32List releaseList = {released.data(), 4, 0};
  layout::UnsafeConcurrentHashTable* table = idMap.table;
  release(&releaseList, allocators.Record(), &store.Store(), &table);
  EXPECT_EQ(store.SlotCount(), 36);

  kernlib::ListRange range = {0, 0, 0, 40};
  // Filled with 0 rather than -1, so the misses expected below must have been written by the job.
  std::vector<int32_t> found(40, 0);
  int32_t misses = 0;
  layout::LookupInstanceIndicesData lookupData = {};
  lookupData.ranges = &range;
  lookupData.idMap = idMap.table;
  lookupData.idLists = &inner;
  lookupData.instanceIndexes = found.data();
  lookupData.missCount = &misses;
  JobRunner::RunShared(lookup, &lookupData, 1, RangeShape{}, 2);
  // The four misses are the ids of the released instances 0, 1, 2 and 39; the survivors 3 and 38
  // keep their old indexes.
  EXPECT_EQ(misses, 4);
  EXPECT_THAT(std::vector<int32_t>(found.begin(), found.begin() + 4), ::testing::ElementsAre(-1, -1, -1, 3));
  EXPECT_EQ(found[38], 38);
  EXPECT_EQ(found[39], -1);

  // Type 1 in type slot 0 (base 100), type 2 in slot 1 (base 200).
  std::vector<int32_t> typeSlots = {-1, 0, 1};
  std::vector<int32_t> bases = {100, 200};
  layout::UnsafeArrayList typeSlotList = {typeSlots.data(), 3, 3, {1, 0}, 0};
  std::vector<int32_t> packed(40, 0);
  layout::HandlesToGlobalIndicesData toGlobalData = {};
  toGlobalData.store = store.Store();
  toGlobalData.baseOfTypeSlot = bases.data();
  toGlobalData.typeSlots = &typeSlotList;
  // The lookup's output goes in as it is, including its -1 entries, which must come out as -1 and
  // not as a position near some base.
  toGlobalData.instanceIndexes = found.data();
  toGlobalData.packedIndexes = packed.data();
  JobRunner::RunShared(toGlobal, &toGlobalData, 40, RangeShape{7}, 3);
  // Instance r (r >= 3) has per-type index r / 2 of type 1 + r % 2.
  EXPECT_EQ(packed[0], -1);
  // Instance 3 has type 2 and per-type index 3 / 2 = 1, giving 201. Instance 4 has type 1 and
  // index 2, giving 102, and instance 38 gives 100 + 19 = 119.
  EXPECT_EQ(packed[3], 200 + 1);
  EXPECT_EQ(packed[4], 100 + 2);
  EXPECT_EQ(packed[38], 100 + 19);
}

}  // namespace
