// The key registries and the work splitter as the engine reaches them:
// through their exports (kernlib.dll under Wine, the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/KeyRegistries.h"
#include "kernlib/rendering/SplitWorkChunks.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/ShortIdRegistryFixture.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

namespace {

using korvo::test::EngineHost;
using ::testing::ElementsAre;
namespace layout = kernlib::KERNLIB_ISA;

using SlotsFunction = decltype(&layout::AssignKeySlots);
using ShortIdsFunction = decltype(&layout::AssignShortIds);
using SplitFunction = decltype(&layout::SplitWorkChunks);
using CollectFunction = decltype(&layout::CollectReferencingIds);

using KeyRegistryLibrary = InitializedLibraryTest;

// Four kernels run one after another without sharing data. The lists that can grow start empty or
// full, so each of those calls has to allocate, and the test releases the result.
TEST_F(KeyRegistryLibrary, SlotsIdsReferencesAndPiecesThroughTheExports) {
  const auto assignSlots = library.Export<SlotsFunction>("2bfd304d52ce115537914984bae1c8ba");
  const auto assignIds = library.Export<ShortIdsFunction>("a828eb69752b319042c7db1ea90c12a7");
  const auto split = library.Export<SplitFunction>("357686c6c9af5f55accdc38e905562ac");
  const auto collect = library.Export<CollectFunction>("1f5a6bdad9b385502a44dac2c7ca637c");
  ASSERT_TRUE(assignSlots && assignIds && split && collect);

  layout::ConcurrentTableRecord map(host.ThreadIndexCount());
  map.Reserve(8, 8, 4);
  // Key 5 is in the map before the call, with slot 0, so the kernel must reuse that slot instead
  // of handing out a new one.
  const int32_t slotOfFive = 0;
  map.Insert<layout::GoldenKey64>(5u, &slotOfFive, 4);
  // Groups and cameras each start with one element and room for one. Going to three elements
  // forces them to grow, which is why their memory comes from the tracked allocator that the list
  // names.
  layout::UnsafeArrayList groups = {EngineHost::AllocateTracked(76, 64, 4), 1, 1, {4, 0}, 0};
  layout::UnsafeArrayList cameras = {EngineHost::AllocateTracked(96, 64, 4), 1, 1, {4, 0}, 0};
  const int32_t word = 6;
  std::memcpy(static_cast<uint8_t*>(groups.pointer) + 8, &word, 4);
  layout::UnsafeArrayList freeSlots = {nullptr, 0, 0, {4, 0}, 0};
  std::vector<uint64_t> keys = {5, 8, 5, 9};
  layout::UnsafeArrayList keyList = {keys.data(), 4, 4, {1, 0}, 0};
  layout::UnsafeArrayList keyLists = {&keyList, 1, 1, {1, 0}, 0};
  const layout::UnsafeConcurrentHashTableRef ref = {map.table(), {4, 0}, 0};
  std::vector<int32_t> slots(4, -1);
  EXPECT_EQ(assignSlots(&keyLists, &groups, &cameras, &ref, &freeSlots, slots.data()), 12);
  // Key 5 keeps slot 0 both times it occurs. The free list is empty, so the new keys 8 and 9 take
  // the next slots, 1 and 2.
  EXPECT_THAT(slots, ElementsAre(0, 1, 0, 2));
  EXPECT_EQ(groups.length, 3);
  EXPECT_EQ(cameras.length, 3);
  // The pointer is read from the list after the call, because growing may have moved the elements
  // to a new block.
  for (auto* list : {&groups, &cameras}) EngineHost::ReleaseTracked(list->pointer, 4);
  map.FreeStorage();

  layout::ShortIdRegistryFixture registry(host.ThreadIndexCount());
  std::vector<layout::ShortIdRequest> requests(3);
  // The keys are 100, 101 and 100, so the first and third request must share id 0 and the second
  // gets id 1.
  for (uint32_t r = 0; r < 3; ++r) requests[r] = {{}, 100 + r % 2, int32_t(r)};
  layout::UnsafeArrayList requestList = {requests.data(), 3, 3, {1, 0}, 0};
  std::vector<layout::ShortIdAssignment> out(3);
  uint64_t mask = 0;
  assignIds(&registry.registry, &requestList, out.data(), &mask);
  EXPECT_EQ(out[0].id, 0);
  EXPECT_EQ(out[1].id, 1);
  EXPECT_EQ(out[2].id, 0);
  // Bits 0 and 1, one for each id handed out: 1 + 2 = 3.
  EXPECT_EQ(mask, 3u);

  // A 24-byte element in which count is the one field the test sets to something other than zero.
  struct Item {
    uint64_t unread;
    int32_t count;
    uint8_t rest[12];
  };
  std::vector<Item> items = {{0, 14, {}}, {0, 15, {}}};
  layout::UnsafeArrayList itemList = {items.data(), 2, 2, {1, 0}, 0};
  layout::UnsafeArrayList chunks = {nullptr, 0, 0, {4, 0}, 0};
  EXPECT_EQ(split(0, 20, 10, false, &itemList, &chunks), 2);
  const auto* pieces = static_cast<const int32_t*>(chunks.pointer);
  // Four numbers per piece: item, start within the item, running start over all items, and count.
  // Item 0 stays whole with 14, while item 1 is cut into 10 and 5, starting at 14 and 14 + 10 =
  // 24. The returned 2 is thus not the number of pieces.
  EXPECT_THAT(std::vector<int32_t>(pieces, pieces + 4 * chunks.length),
              ElementsAre(0, 0, 0, 14, 1, 0, 14, 10, 1, 10, 24, 5));
  EngineHost::ReleaseTracked(chunks.pointer, 4);

  std::vector<layout::MaterialListRecord> records(2);
  std::memset(records.data(), 0, sizeof(layout::MaterialListRecord) * 2);
  for (auto& record : records) {
    // Marks the ids as held in the record itself, so the single id is set through inlineIds below.
    record.isInline = 1;
    record.materialCount = 1;
  }
  records[0].inlineIds[0] = 3;
  records[1].inlineIds[0] = 4;
  // Runs parallel to the records: the id at a position belongs to the record at that position.
  // Record 1 holds the referenced 4, so the output is 71.
  std::vector<uint64_t> ids = {70, 71};
  const uint64_t* idPointer = ids.data();
  std::vector<uint64_t> referenced = {4};
  layout::UnsafeArrayList referenceList = {referenced.data(), 1, 1, {1, 0}, 0};
  layout::UnsafeArrayList recordList = {records.data(), 2, 2, {1, 0}, 0};
  layout::UnsafeArrayList output = {nullptr, 0, 0, {4, 0}, 0};
  collect(&referenceList, &recordList, &idPointer, &output);
  ASSERT_EQ(output.length, 1);
  EXPECT_EQ(static_cast<const uint64_t*>(output.pointer)[0], 71u);
  EngineHost::ReleaseTracked(output.pointer, 4);
}

}  // namespace
