/*
 * Runs three kernels on small hand-made registries and compares the results with answers worked
 * out by hand: collecting the ids of items that hold a referenced value, giving keys slots in
 * paired record lists, and giving keys short ids with a mask of the ids used. Inputs are plain
 * vectors wrapped as lists, while lists that a kernel may grow start null or in tracked engine
 * buffers. The later calls in a test run on the state the earlier ones left, so the order of calls
 * matters.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/KeyRegistries.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/ShortIdRegistryFixture.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using ::testing::ElementsAre;

// A list of `count` zeroed records of `size` bytes in an engine buffer.
UnsafeArrayList EngineRecords(int32_t count, int32_t size) {
  // The 4 here must match the allocator word in the returned list and the 4 later passed to
  // ReleaseTracked, since a kernel that grows the list replaces this buffer.
  void* buffer = EngineHost::AllocateTracked(int64_t(count) * size, 64, 4);
  std::memset(buffer, 0, size_t(count) * size_t(size));
  return {buffer, count, count, {4, 0}, 0};
}

MaterialListRecord InlineValues(std::vector<uint64_t> values, int32_t count) {
  MaterialListRecord record;
  std::memset(&record, 0, sizeof(record));
  record.isInline = 1;
  record.materialCount = count;
  // Values past the third are dropped, yet materialCount keeps the caller's count, so a record can
  // claim more values than it stores, such as count 6 with three ids.
  for (size_t k = 0; k < values.size() && k < 3; ++k) record.inlineIds[k] = values[k];
  return record;
}

using KERNLIB_SUITE(CollectReferencingIds) = KernelTest;

TEST_F(KERNLIB_SUITE(CollectReferencingIds), AppendsItemsHoldingAReferencedValue) {
  std::vector<uint64_t> listed = {40, 41, 42, 43, 7};
  std::vector<MaterialListRecord> items = {
      InlineValues({1, 2}, 2),
      InlineValues({3, 4, 5}, 3),
      InlineValues({7}, 0),          // no values
      InlineValues({9, 9, 9}, 6),    // more than it can hold inline: only 3 read
      InlineValues({}, 0),
  };
  items[4].isInline = 0;
  items[4].list = ListOf(listed);
  items[4].materialCount = 5;
  std::vector<uint64_t> ids = {100, 101, 102, 103, 104};
  const uint64_t* idPointer = ids.data();
  UnsafeArrayList itemList = ListOf(items);
  // The match is decided by the counted values: 2 is in item 0, 5 in item 1 and 7 at the end of
  // item 4's list. Item 2 stores 7 as well, but its count of 0 hides it.
  std::vector<uint64_t> set = {5, 7, 2, 99};
  UnsafeArrayList references = ListOf(set);
  UnsafeArrayList output = {nullptr, 0, 0, {4, 0}, 0};
  CollectReferencingIds(&references, &itemList, &idPointer, &output);
  const auto* got = static_cast<const uint64_t*>(output.pointer);
  EXPECT_THAT(std::vector<uint64_t>(got, got + output.length), ElementsAre(100, 101, 104));
  EXPECT_EQ(output.capacity, 8);

  // The output is not reset between the calls, so the length of 3 shows that the second call
  // neither appended nor cleared.
  references.length = 0;
  CollectReferencingIds(&references, &itemList, &idPointer, &output);
  EXPECT_EQ(output.length, 3) << "an empty set references nothing";
  EngineHost::ReleaseTracked(output.pointer, 4);
}

using KERNLIB_SUITE(AssignKeySlots) = KernelTest;

TEST_F(KERNLIB_SUITE(AssignKeySlots), KnownKeysKeepSlotsNewOnesTakeFreeThenFresh) {
  constexpr uint64_t A = 0xA, B = 0xB, C = 0xC, D = 0xD, E = 0xE, F = 0xF, G = 0x10;
  ConcurrentTableRecord map(host.ThreadIndexCount());
  map.Reserve(4, 8, 4);  // small: the adds make it grow
  const int32_t known[][2] = {{int32_t(A), 1}, {int32_t(B), 3}, {int32_t(C), 0}};
  for (const auto& pair : known) map.Insert<GoldenKey64>(uint64_t(pair[0]), &pair[1], 4);
  const UnsafeConcurrentHashTableRef ref = {map.table(), {4, 0}, 0};

  UnsafeArrayList groups = EngineRecords(5, 76);
  UnsafeArrayList cameras = EngineRecords(5, 96);
  for (int32_t s = 0; s < 5; ++s) {
    const int32_t word = 10 * s + 1;
    // Offset 8 of group record s holds 10 * s + 1, so a sum of these words tells which slots were
    // read: slot 1 gives 11 and slot 3 gives 31.
    std::memcpy(static_cast<uint8_t*>(groups.pointer) + 76 * s + 8, &word, 4);
  }
  // Slots are taken from the end of this list, so the first new key, D, gets 2 and E gets 4. F and
  // G then find it empty and extend the records to slots 5 and 6.
  std::vector<int32_t> free = {4, 2};
  UnsafeArrayList freeList = {EngineHost::AllocateTracked(16 * 4, 64, 4), 2, 16, {4, 0}, 0};
  std::memcpy(freeList.pointer, free.data(), 8);

  std::vector<uint64_t> first = {A, D, E};
  std::vector<uint64_t> second = {B, D, F, G, F};
  std::vector<UnsafeArrayList> lists = {ListOf(first), ListOf(second)};
  UnsafeArrayList keyLists = ListOf(lists);
  // One slot is written per key, in list order: three for the first list, then five for the
  // second. The -9 fill would expose an entry left unwritten.
  std::vector<int32_t> slots(8, -9);
  const int32_t sum = AssignKeySlots(&keyLists, &groups, &cameras, &ref, &freeList, slots.data());
  EXPECT_EQ(sum, 11 + 31) << "keys added by this call, also when repeated, add nothing";
  EXPECT_THAT(slots, ElementsAre(1, 2, 4, 3, 2, 5, 6, 5));
  EXPECT_EQ(freeList.length, 0);
  EXPECT_EQ(groups.length, 7);
  EXPECT_EQ(groups.capacity, 8);
  EXPECT_EQ(cameras.length, 7);
  EXPECT_EQ(cameras.capacity, 8);
  int32_t kept;
  std::memcpy(&kept, static_cast<uint8_t*>(groups.pointer) + 76 * 3 + 8, 4);
  EXPECT_EQ(kept, 31) << "records survive the growth";
  std::map<uint64_t, int32_t> slotOf;
  for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(map.table())) {
    std::memcpy(&slotOf[key], map.table()->ValueAt(entry, 4), 4);
  }
  // C is in neither key list, yet it must keep slot 0 after the map has grown.
  EXPECT_EQ(slotOf, (std::map<uint64_t, int32_t>{{A, 1}, {B, 3}, {C, 0}, {D, 2}, {E, 4}, {F, 5}, {G, 6}}));

  // The pointers are read from the lists at this point because growth has moved groups and cameras
  // to new buffers.
  for (UnsafeArrayList* list : {&groups, &cameras, &freeList}) EngineHost::ReleaseTracked(list->pointer, 4);
  map.FreeStorage();
}

using KERNLIB_SUITE(AssignShortIds) = KernelTest;

ShortIdRequest Request(uint32_t key, int32_t value, uint8_t fill) {
  ShortIdRequest request;
  std::memset(request.carried, fill, sizeof(request.carried));
  request.key = key;
  request.value = value;
  return request;
}

TEST_F(KERNLIB_SUITE(AssignShortIds), KeysGetIdsRecordsAndMaskBits) {
  ShortIdRegistryFixture r(host.ThreadIndexCount());
  const uint16_t unusable = 0xFFFF;
  r.map.Insert<MaskedKeyU32>(77u, &unusable, 2);
  std::vector<ShortIdRequest> requests = {Request(5, 50, 1), Request(9, 90, 2), Request(5, 51, 3),
                                          Request(77, 70, 4)};
  UnsafeArrayList list = ListOf(requests);
  std::vector<ShortIdAssignment> out(4);
  // Starting with all bits set proves that the kernel overwrites the mask instead of adding to it;
  // ids 0, 1 and 2 leave 0x7.
  uint64_t mask = ~0ull;
  AssignShortIds(&r.registry, &list, out.data(), &mask);
  EXPECT_EQ(out[0].id, 0);
  EXPECT_EQ(out[1].id, 1);
  EXPECT_EQ(out[2].id, 0) << "a known key keeps its id";
  EXPECT_EQ(out[3].id, 2) << "an id of 0xFFFF is no id";
  EXPECT_EQ(mask, 0x7u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(out[k].carried[31], requests[k].carried[31]);
    EXPECT_EQ(out[k].zero, 0);
    EXPECT_EQ(out[k].value, requests[k].value);
  }
  ASSERT_EQ(r.records.length, 3);
  // This pointer goes stale once the record list grows. After that it serves just for the address
  // comparison and must not be read through.
  const auto* records = static_cast<const ShortIdRecord*>(r.records.pointer);
  EXPECT_EQ(records[1].key, 9u);
  EXPECT_EQ(records[1].value, 90);
  EXPECT_EQ(records[1].active, 1);
  EXPECT_EQ(records[1].items.capacity, 32);
  EXPECT_EQ(records[1].items.allocator.Word(), 4u);
  EXPECT_EQ(records[0].value, 50) << "the value of the key's first request";

  // Id 70 sets bit 6; the record list grows past it with zeroed records.
  r.counters.next = 70;
  std::vector<ShortIdRequest> more = {Request(1000, 1, 0)};
  list = ListOf(more);
  AssignShortIds(&r.registry, &list, out.data(), &mask);
  EXPECT_EQ(out[0].id, 70);
  EXPECT_EQ(mask, 1ull << 6);
  EXPECT_EQ(r.records.length, 71);
  EXPECT_EQ(r.records.capacity, 128);
  EXPECT_EQ(records == r.records.pointer, false) << "the list moved";
  EXPECT_EQ(static_cast<const ShortIdRecord*>(r.records.pointer)[40].key, 0u);

  list.length = 0;
  AssignShortIds(&r.registry, &list, out.data(), &mask);
  EXPECT_EQ(mask, 0u) << "an empty list writes a zero mask";
}

}  // namespace
KERNLIB_ISA_END
