/*
 * Runs kernels that filter, add, collect and select 64-bit ids, and compares their results with
 * answers worked out by plain standard-library code. A job test fills a data struct with raw
 * pointers into local vectors and tables and hands it to the JobRunner, so those locals have to
 * outlive the run. Jobs that add to a concurrent table need a thread index and go through
 * RunWithThreadIndex; the selection job goes through RunShared. Threads finish in no fixed order,
 * so job results are compared as multisets, by count or after sorting. Each test frees the table
 * storage it filled before it ends.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kernlib/rendering/IdSets.h"
#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/SharedOutputCheck.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Table = UnsafeConcurrentHashTable;

// Serves as the thread count of the tables, of the host in SetUp and of the jobs that add to
// tables. The three belong together, because a table keeps separate entries per thread index.
constexpr int32_t kJobThreads = 15;

// Returns a multiset so that a key chained twice counts twice and fails the comparison; a set
// would hide the duplicate.
template <typename Rule>
std::multiset<typename Rule::Key> KeysOf(Table* table) {
  std::multiset<typename Rule::Key> keys;
  for (const auto& entry : ChainedEntries<Rule>(table)) keys.insert(entry.second);
  return keys;
}

// Room for `keys` keys and every job thread's refill of 16.
void SizeForConcurrentAdds(Table* table, int32_t keys, int32_t valueSize) {
  // Threads take free entries in whole refills, so some stay unused with a thread and need
  // headroom. With refills of 16, 600 keys give 600 + 15 * 2 * 16 = 1080 entries.
  const int32_t capacity = keys + kJobThreads * 2 * Table::kRefillEntries;
  // The value size is a template argument, so the run-time number has to pick an instantiation: 1
  // for tables used as sets, otherwise 8.
  if (valueSize == 1) {
    Table::ResizeStorage<GoldenKey64, 1>(table, capacity, 2 * int64_t(capacity), 4, 0);
  } else {
    Table::ResizeStorage<GoldenKey64, 8>(table, capacity, 2 * int64_t(capacity), 4, 0);
  }
}

void AddToMap(Table* table, uint64_t key, uint64_t value) {
  Table::AddEntry<GoldenKey64, 8>(table, key, &value, false, 4, 0);
}

class KERNLIB_SUITE(IdSets) : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    host.SetThreadIndexCount(kJobThreads);
  }
};

TEST_F(KERNLIB_SUITE(IdSets), FilterMappedIdsKeepsMappedIdsInInputOrder) {
  ConcurrentTableRecord map(kJobThreads);
  std::vector<uint64_t> ids;
  for (uint64_t i = 0; i < 40; ++i) ids.push_back(i * 977);
  UnsafeArrayList input = ListOf(ids);
  // Differs from the {4, 0} used for other lists here, so the check on the result shows that the
  // caller's allocator was recorded.
  const AllocatorRef allocator = {5, 0};

  UnsafeArrayList* empty = nullptr;
  FilterMappedIds(map.table(), &input, allocator, &empty);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
  EXPECT_EQ(empty->capacity, 16);
  EXPECT_EQ(empty->allocator.Word(), allocator.Word());

  std::vector<uint64_t> expected;
  // Ids go into the map from last to first, so an ascending result can't come from insertion
  // order. The test before the decrement keeps the unsigned counter from wrapping inside the body.
  for (size_t i = ids.size(); i-- > 0;) {
    if (i % 3 != 1) continue;
    AddToMap(map.table(), ids[i], i);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i % 3 == 1) expected.push_back(ids[i]);
  }
  UnsafeArrayList* filtered = nullptr;
  FilterMappedIds(map.table(), &input, allocator, &filtered);
  const auto* items = static_cast<const uint64_t*>(filtered->pointer);
  EXPECT_THAT(std::vector<uint64_t>(items, items + filtered->length), ElementsAreArray(expected));
  EXPECT_EQ(filtered->capacity, 16) << "13 ids fit the first 16";

  // The kernel allocated both the item block and the list header. The items go first, since their
  // pointer is read from the header.
  for (UnsafeArrayList* list : {empty, filtered}) {
    EngineHost::ReleaseTracked(list->pointer, allocator.Word());
    EngineHost::ReleaseTracked(list, allocator.Word());
  }
  map.FreeStorage();
}

TEST_F(KERNLIB_SUITE(IdSets), FifteenThreadsAddOverlappingKeysOnceEach) {
  // 600 keys, each listed three times over: the threads race on every key.
  std::vector<uint64_t> keys;
  std::vector<uint64_t> values;
  for (int32_t round = 0; round < 3; ++round) {
    for (uint64_t k = 0; k < 600; ++k) {
      keys.push_back(0xABC00000ull + k * 131);
      // The upper word names the key and the lower word the round, because any of the three rounds
      // may win the race. For k = 2 in round 1 the key is 0xABC00106 and the value 0x200000001.
      values.push_back(k << 32 | uint64_t(round));
    }
  }
  ConcurrentTableRecord map(kJobThreads);
  SizeForConcurrentAdds(map.table(), 600, 8);
  ParallelMapAddData data = {};
  data.keys = keys.data();
  data.values = values.data();
  data.map = map.table();
  for (const int32_t batch : {1, 3, 7}) {
    // Keys left from the previous batch size would turn every add into a duplicate. The storage
    // sized above stays in use, as concurrent adds don't grow the map.
    map.Clear();
    // The struct's size and the offset of its threadIndex field let the runner give each worker
    // its own index.
    JobRunner::RunWithThreadIndex(AsJob(&ParallelMapAddJob), &data, sizeof(data), offsetof(ParallelMapAddData, threadIndex),
                                  int32_t(keys.size()), RangeShape{batch, false, false, uint32_t(batch)}, kJobThreads);
    const std::multiset<uint64_t> added = KeysOf<GoldenKey64>(map.table());
    EXPECT_EQ(added, std::multiset<uint64_t>(keys.begin(), keys.begin() + 600)) << "batch " << batch;
    for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(map.table())) {
      uint64_t value = 0;
      std::memcpy(&value, map.table()->ValueAt(entry, 8), 8);
      // Undoes the key formula: 0xABC00106 less the base is 262, and 262 / 131 = 2, the upper
      // word. The lower word is left unchecked, since the winning round depends on timing.
      EXPECT_EQ(value >> 32, (key - 0xABC00000ull) / 131) << "the value came with its key";
    }
    EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(map.table(), kJobThreads));
  }
  map.FreeStorage();
}

TEST_F(KERNLIB_SUITE(IdSets), AFullMapRefusesTheKeysItHasNoRoomFor) {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> values;
  for (uint64_t k = 0; k < 400; ++k) {
    keys.push_back(k * 7919);
    values.push_back(k);
  }
  ConcurrentTableRecord map(kJobThreads);
  // There are 400 distinct keys for 100 entries, and timing decides which get in. The checks
  // therefore look at the count and at each key with its value, not at particular keys.
  map.Reserve(100, 8, 8);
  ParallelMapAddData data = {};
  data.keys = keys.data();
  data.values = values.data();
  data.map = map.table();
  JobRunner::RunWithThreadIndex(AsJob(&ParallelMapAddJob), &data, sizeof(data), offsetof(ParallelMapAddData, threadIndex),
                                int32_t(keys.size()), RangeShape{3, false, false, 4}, kJobThreads);
  // An exact 100 means that no free entry is left behind with some thread when the keys run out.
  EXPECT_EQ(ChainedEntries<GoldenKey64>(map.table()).size(), 100u) << "every entry used, none twice";
  EXPECT_EQ(map.table()->capacity, 100) << "concurrent adds never grow the map";
  for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(map.table())) {
    uint64_t value = 0;
    std::memcpy(&value, map.table()->ValueAt(entry, 8), 8);
    EXPECT_EQ(key, value * 7919);
  }
  map.FreeStorage();
}

TEST_F(KERNLIB_SUITE(IdSets), AddMissingKeysCollectsEveryUnmappedIdOnce) {
  std::mt19937 random(5);
  std::vector<std::vector<uint64_t>> lists(4);
  for (auto& list : lists) {
    // 1200 draws from 500 values repeat ids within and across the lists, so threads meet the same
    // missing id.
    for (int i = 0; i < 300; ++i) list.push_back(random() % 500);
  }
  std::vector<UnsafeArrayList> headers;
  for (auto& list : lists) headers.push_back(ListOf(list));
  std::vector<ListRange> ranges;
  for (int32_t l = 0; l < 4; ++l) {
    // Each list of 300 ids is cut into 12 ranges, 48 in all. The third field is an output
    // position, which a job that collects into a set has no use for, hence -1.
    for (int32_t first = 0; first < 300; first += 25) ranges.push_back({l, first, -1, 25});
  }
  ConcurrentTableRecord map(kJobThreads);
  std::set<uint64_t> expected;
  for (uint64_t id = 0; id < 500; ++id) {
    if (id % 4 == 0) AddToMap(map.table(), id, 0);
  }
  for (const auto& list : lists) {
    for (uint64_t id : list) {
      if (id % 4 != 0) expected.insert(id);
    }
  }
  ConcurrentTableRecord missing(kJobThreads);
  // A set needs no real value, so one byte per entry is enough. 500 bounds the distinct ids,
  // however often they are drawn.
  SizeForConcurrentAdds(missing.table(), 500, 1);
  AddMissingKeysData data = {};
  data.ranges = ranges.data();
  data.idLists = headers.data();
  data.map = map.table();
  data.missing = missing.table();
  // Both entry points have to give the same set from the same input. The map is just read, so
  // clearing the output table is enough between them.
  for (const auto job : {&AddMissingKeysJobA, &AddMissingKeysJobB}) {
    missing.Clear();
    JobRunner::RunWithThreadIndex(AsJob(job), &data, sizeof(data), offsetof(AddMissingKeysData, threadIndex),
                                  int32_t(ranges.size()), RangeShape{2, false, false, 9}, kJobThreads);
    const std::multiset<uint64_t> added = KeysOf<GoldenKey64>(missing.table());
    EXPECT_EQ(added, std::multiset<uint64_t>(expected.begin(), expected.end()));
  }
  map.FreeStorage();
  missing.FreeStorage();
}

TEST_F(KERNLIB_SUITE(IdSets), SelectSortedIds64WritesMatchingInstancesPerBlock) {
  std::mt19937 random(21);
  const int32_t slots = 300;
  InstanceDataStoreFixture store(slots);
  std::vector<uint64_t> keys;
  // Keys run 3, 8, 13 up to 298 and have to stay ascending for the binary search. Mesh keys are
  // drawn from 0 to 319, so some lie below the first key and some past the last.
  for (uint64_t k = 0; k < 60; ++k) keys.push_back(k * 5 + 3);
  for (int32_t s = 0; s < slots; ++s) {
    store.MeshKey()[s] = random() % 320;
    store.InstanceIndex()[s] = 1000 + s;
  }
  std::vector<int32_t> expected;
  for (int32_t s = 0; s < slots; ++s) {
    if (std::binary_search(keys.begin(), keys.end(), store.MeshKey()[s])) expected.push_back(1000 + s);
  }
  for (const RangeShape shape : {RangeShape{5, true, false, 3}, RangeShape{5, false, false, 3},
                                 RangeShape{64, true, false, 3}}) {
    std::vector<int32_t> out(slots, -1);
    UnsafeArrayList output = ListOf(out);
    // The job appends at the current length, so the list starts at zero while its capacity still
    // covers all 300 slots.
    output.length = 0;
    SelectSortedIds64Data data = {};
    data.store = store.Store();
    data.sortedKeys = keys.data();
    data.keyCount = int32_t(keys.size());
    data.output = &output;
    JobRunner::RunShared(AsJob(&SelectSortedIds64Job), &data, slots, shape, kJobThreads);
    ASSERT_EQ(output.length, int32_t(expected.size()));
    std::vector<int32_t> got(out.begin(), out.begin() + output.length);
    // Threads append in the order they finish, whereas the expected list was built in slot order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    if (shape.batchSize < 64) continue;
    // Whole blocks: each block's instances are written together, ascending.
    for (int32_t i = 1; i < output.length; ++i) {
      // Pairs from different blocks are not compared: 1063 lies in block 0 and 1064 in block 1,
      // and block 1 may well have been written first.
      if ((out[i] - 1000) / 64 == (out[i - 1] - 1000) / 64) {
        EXPECT_GT(out[i], out[i - 1]);
      }
    }
  }
  // An empty key list selects nothing.
  std::vector<int32_t> none(1, -1);
  // The key pointer stays valid and the store still holds matches, so the zero key count alone has
  // to keep this one-item list empty.
  UnsafeArrayList output = {none.data(), 0, 1, {1, 0}, 0};
  SelectSortedIds64Data data = {};
  data.store = store.Store();
  data.sortedKeys = keys.data();
  data.keyCount = 0;
  data.output = &output;
  JobRunner::RunShared(AsJob(&SelectSortedIds64Job), &data, slots, RangeShape{64, true, false, 0}, 3);
  EXPECT_EQ(output.length, 0);
}

TEST_F(KERNLIB_SUITE(IdSets), SelectSortedIds64StopsAtTheOutputCapacity) {
  const int32_t slots = 200;
  InstanceDataStoreFixture store(slots);
  const std::vector<uint64_t> keys = {1};
  std::vector<int32_t> matches;
  for (int32_t s = 0; s < slots; ++s) {
    store.MeshKey()[s] = uint64_t(s % 2);
    store.InstanceIndex()[s] = 1000 + s;
    if (s % 2 != 0) matches.push_back(1000 + s);
  }
  ExpectAppendsStopAtTheCapacity(matches, [&](UnsafeArrayList* output, int32_t threads) {
    SelectSortedIds64Data data = {};
    data.store = store.Store();
    data.sortedKeys = keys.data();
    data.keyCount = 1;
    data.output = output;
    // One thread gets all slots as a single batch; several threads share four batches, three of 64
    // slots and a last one of 8.
    const RangeShape shape = threads == 1 ? RangeShape{slots, false, false, 0} : RangeShape{64, true, false, 3};
    JobRunner::RunShared(AsJob(&SelectSortedIds64Job), &data, slots, shape, threads);
  });
}

TEST_F(KERNLIB_SUITE(IdSets), UpdateChangedStatesComparesTheLowThreeBits) {
  ConcurrentTableRecord map(kJobThreads);
  const UnsafeConcurrentHashTableRef ref = {map.table(), {4, 0}, 0};
  UnsafeHashTable* changed = CreateHashTable(0, 3);
  std::vector<uint64_t> ids = {10, 11, 12, 13, 14};
  // For id 11 the new state 0xD has low bits 5, equal to the stored 5, so bit 3 is ignored and the
  // id counts as unchanged.
  std::vector<uint32_t> states = {0x5, 0xD, 0x3, 0x2, 0x7};
  UnsafeArrayList list = ListOf(ids);

  // The result is 5 here and again below, where two states change, so it is the length of the list
  // and not the number of changes.
  EXPECT_EQ(UpdateChangedStates(&list, states.data(), &ref, changed), 5) << "an empty map";
  EXPECT_EQ(changed->count, 0);

  // Stored {kept, state}: 10 same state, 11 differs only in bit 3, 12 differs
  // in bit 0, 13 differs in bit 2; 14 absent.
  const uint32_t stored[] = {0x5, 0x5, 0x2, 0x6};
  // The state goes into the upper word and a kept number into the lower: id 11 stores 0x500000065,
  // that is state 5 and 101.
  for (int i = 0; i < 4; ++i) AddToMap(map.table(), ids[i], uint64_t(stored[i]) << 32 | uint32_t(100 + i));
  EXPECT_EQ(UpdateChangedStates(&list, states.data(), &ref, changed), 5);
  std::set<uint64_t> changedIds;
  for (const auto& entry : ChainedEntries(changed)) changedIds.insert(entry.second);
  EXPECT_EQ(changedIds, (std::set<uint64_t>{12, 13}));
  std::map<uint64_t, uint64_t> values;
  for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(map.table())) {
    std::memcpy(&values[key], map.table()->ValueAt(entry, 8), 8);
  }
  EXPECT_EQ(values[10], 0x5ull << 32 | 100);
  EXPECT_EQ(values[11], 0x5ull << 32 | 101) << "bit 3 alone changes nothing";
  EXPECT_EQ(values[12], 0x3ull << 32 | 102) << "the kept word stays";
  EXPECT_EQ(values[13], 0x2ull << 32 | 103);
  EXPECT_EQ(values.count(14), 0u);

  FreeHashTable(changed);
  map.FreeStorage();
}

}  // namespace
KERNLIB_ISA_END
