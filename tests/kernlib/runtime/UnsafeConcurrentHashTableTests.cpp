/*
 * Checks a hash table that keeps values, keys, next links and buckets in one block and chains its
 * free entries in one cell per thread. A concurrent add takes an entry from its own cell, then
 * sixteen at a time from the top, which is the allocated counter, then from the other cells, and
 * fails when nothing is left. A serial add also uses up the cells' entries, but can then grow the
 * block through the engine allocator. The tests drive both ways through the fixture's helpers,
 * then look at the raw cells, chains, masks and allocation log. Growth must keep the index of
 * every entry, which many of the checks rely on.
 */
#include <cstring>
#include <vector>

#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using Table = UnsafeConcurrentHashTable;

// The record, the host and the free-chain checks must all use this same count, or cells would be
// missed.
constexpr int32_t kThreads = 4;

struct Pair {
  int32_t first;
  int32_t second;
};

// The helpers come in two sets by value size: Add, Resize and ValueOf use 4 bytes, AddConcurrent
// and ResizePairs use 8. The value size decides where an entry's value lies, so a test must not
// mix the sets on one table.
class ConcurrentHashTableTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    host.SetThreadIndexCount(kThreads);
  }
  void TearDown() override {
    record.FreeStorage();
    KernelTest::TearDown();
  }
  // Returns false for a key already present, unless skipDuplicateTest is true; then a second entry
  // with the same key is added. It also returns false when the table cannot grow.
  bool Add(uint64_t key, int32_t value, bool skipDuplicateTest = false) {
    return Table::AddEntry<GoldenKey64, 4>(table(), key, &value, skipDuplicateTest,
                                           kEngineAllocator.index, kEngineAllocator.version);
  }
  // No allocator is passed, so this way of adding cannot grow the table: a test must size it with
  // ResizePairs first. It returns false once no entry is left.
  bool AddConcurrent(uint64_t key, int32_t thread) {
    const Pair value = {int32_t(key), thread};
    ConcurrentTableStorage storage(table());
    return Table::AddEntryConcurrent<GoldenKey64, 8>(storage, key, &value, thread);
  }
  void Resize(int32_t capacity, int64_t buckets) {
    Table::ResizeStorage<GoldenKey64, 4>(table(), capacity, buckets, kEngineAllocator.index,
                                         kEngineAllocator.version);
  }
  void ResizePairs(int32_t capacity, int64_t buckets) {
    Table::ResizeStorage<GoldenKey64, 8>(table(), capacity, buckets, kEngineAllocator.index,
                                         kEngineAllocator.version);
  }
  int32_t ValueOf(uint64_t key) {
    const int32_t e = Table::Find<GoldenKey64>(table(), key);
    // No test stores -1000, so this result always means that the key is absent.
    if (e < 0) return -1000;
    int32_t value;
    std::memcpy(&value, table()->ValueAt(e, 4), 4);
    return value;
  }
  // Leaves calls of other kinds, such as frees, out of the log. Tests that expect no allocation
  // clear the log first if earlier steps have allocated.
  std::vector<EngineHost::AllocationCall> Mallocs() const {
    std::vector<EngineHost::AllocationCall> calls;
    for (const auto& call : host.AllocationLog()) {
      if (call.function == EngineHost::AllocationFunction::MallocTracked) calls.push_back(call);
    }
    return calls;
  }
  Table* table() { return record.table(); }
  std::vector<int32_t> FreeChain(int32_t thread) {
    return FreeChains(table(), kThreads)[size_t(thread)];
  }

  ConcurrentTableRecord record{kThreads};
};
using KERNLIB_SUITE(UnsafeConcurrentHashTable) = ConcurrentHashTableTest;

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AddEntryGrowsByDoublingAndKeepsEveryIndex) {
  ASSERT_TRUE(Add(10, 100));
  EXPECT_EQ(table()->capacity, 1);
  // There are two buckets per entry, so the mask is 2 * capacity - 1: 1 for one entry, 15 for 8
  // and 31 for 16.
  EXPECT_EQ(table()->bucketMask, 1u);
  for (int32_t i = 1; i < 8; ++i) ASSERT_TRUE(Add(10 + i, 100 + i));
  ASSERT_EQ(table()->capacity, 8);
  ASSERT_EQ(table()->bucketMask, 15u);
  // The ninth entry no longer fits in 8 and makes the table double.
  ASSERT_TRUE(Add(18, 108));
  EXPECT_EQ(table()->capacity, 16);
  EXPECT_EQ(table()->bucketMask, 31u);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(Table::Find<GoldenKey64>(table(), 10 + i), i);
    EXPECT_EQ(ValueOf(10 + i), 100 + i);
  }
  // The refused duplicate must not overwrite the stored value, so key 12 still has 102.
  EXPECT_FALSE(Add(12, 5));
  EXPECT_EQ(ValueOf(12), 102);
  EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kThreads));
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), StorageRoundsEachPartTo64Bytes) {
  // Values take 6 bytes, keys 12, next 12 and the buckets 32, since 5 buckets round up to 8. Each
  // part is padded to 64, which makes 256 in all.
  Table::ResizeStorage<MaskedKeyU32, 2>(table(), 3, 5, kEngineAllocator.index,
                                        kEngineAllocator.version);
  const uint8_t* block = table()->values;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  EXPECT_EQ(static_cast<const uint8_t*>(table()->keys), block + 64);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(table()->next), block + 128);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(table()->buckets), block + 192);
  EXPECT_EQ(table()->bucketMask, 7u);
  const auto mallocs = Mallocs();
  ASSERT_EQ(mallocs.size(), 1u);
  EXPECT_EQ(mallocs[0].size, 256);
  EXPECT_EQ(mallocs[0].alignment, 64);

  // 10 entries of 112 bytes: 1120 -> 1152; keys 80 -> 128; next 40 -> 64.
  record.FreeStorage();
  Table::ResizeStorage<GoldenKey64, 112>(table(), 10, 20, kEngineAllocator.index,
                                         kEngineAllocator.version);
  const uint8_t* big = table()->values;
  EXPECT_EQ(static_cast<const uint8_t*>(table()->keys), big + 1152);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(table()->next), big + 1280);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(table()->buckets), big + 1344);
  EXPECT_EQ(table()->bucketMask, 31u);
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), ResizeStorageKeepsIndexesAndNeverShrinks) {
  for (int32_t i = 0; i < 6; ++i) ASSERT_TRUE(Add(50 + i, i));
  ASSERT_EQ(table()->capacity, 8);
  host.ClearLogs();
  Resize(8, 16);  // same capacity, same buckets
  EXPECT_TRUE(Mallocs().empty());

  Resize(2, 3);  // fewer entries than the table holds: keeps its capacity
  EXPECT_EQ(table()->capacity, 8);
  // The capacity stays, but the bucket count does shrink: 3 rounds up to 4. All six entries must
  // be chained anew under the smaller mask.
  EXPECT_EQ(table()->bucketMask, 3u);
  Resize(40, 100);
  EXPECT_EQ(table()->capacity, 40);
  EXPECT_EQ(table()->bucketMask, 127u);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Table::Find<GoldenKey64>(table(), 50 + i), i);
    EXPECT_EQ(ValueOf(50 + i), i);
  }
  // Counts the entries reachable from the buckets, so one lost or chained twice during the rehash
  // would show.
  EXPECT_EQ(ChainedEntries<GoldenKey64>(table()).size(), 6u);
  EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kThreads));
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable),
       ResizeStorageBringsAnOverrunTopBackToTheOldCapacity) {
  ResizePairs(20, 32);
  // Set by hand as if entries 0 to 15 were handed out, which leaves only 16 to 19 below the
  // capacity.
  table()->allocated = 16;
  ASSERT_TRUE(AddConcurrent(1, 2));  // refill of the last 4 entries carries the top to 32
  EXPECT_EQ(table()->allocated, 32);
  ResizePairs(64, 64);
  // The top had passed the old capacity of 20. Left at 32, it would make the grown table skip
  // entries 20 to 31 for good.
  EXPECT_EQ(table()->allocated, 20);
  EXPECT_EQ(FreeChain(2), (std::vector<int32_t>{17, 18, 19}));
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AnEmptyCellTakesSixteenEntriesFromTheTop) {
  ResizePairs(64, 128);
  ASSERT_TRUE(AddConcurrent(7, 3));
  EXPECT_EQ(Table::Find<GoldenKey64>(table(), 7), 0);
  EXPECT_EQ(table()->allocated, 16);
  // The add uses entry 0 itself, and the cell heads a chain of the other fifteen.
  EXPECT_EQ(*table()->Cell(3), 1);
  std::vector<int32_t> expected;
  for (int32_t e = 1; e < 16; ++e) expected.push_back(e);
  EXPECT_EQ(FreeChain(3), expected);
  ASSERT_TRUE(AddConcurrent(8, 3));
  EXPECT_EQ(Table::Find<GoldenKey64>(table(), 8), 1);
  // Thread 1 has an empty cell and goes to the top before it looks at other cells, so it gets
  // entry 16 although cell 3 still has free ones.
  ASSERT_TRUE(AddConcurrent(9, 1));
  EXPECT_EQ(Table::Find<GoldenKey64>(table(), 9), 16);
  EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kThreads));
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), RefillsNearTheTop) {
  const struct {
    int32_t capacity;
    int32_t allocated;
    int32_t entry;
    std::vector<int32_t> chain;
  } cases[] = {
      {20, 16, 16, {17, 18, 19}},  // fewer than 16 left
      {17, 16, 16, {}},            // the last entry alone
  };
  for (const auto& c : cases) {
    // Both cases start from an emptied record, so that no chain from the case before can supply
    // the entry.
    record.FreeStorage();
    record.Clear();
    ResizePairs(c.capacity, 32);
    table()->allocated = c.allocated;
    ConcurrentTableStorage storage(table());
    EXPECT_EQ(Table::AllocateEntry(storage, 0), c.entry);
    EXPECT_EQ(FreeChain(0), c.chain);
    // The top moves by a full sixteen even if fewer entries were left: with capacity 17 it goes
    // from 16 to 32. It may therefore lie above the capacity.
    EXPECT_EQ(table()->allocated, c.allocated + 16);
  }
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AnEmptyTopStealsFromTheNextCellsInTurn) {
  ResizePairs(32, 64);
  ASSERT_TRUE(AddConcurrent(1, 1));  // entries 0..15, cell 1 heads 1..15
  ASSERT_TRUE(AddConcurrent(2, 3));  // entries 16..31, cell 3 heads 17..31
  // Thread 2 finds no room at the top: it looks at cell 3 first.
  ASSERT_TRUE(AddConcurrent(3, 2));
  EXPECT_EQ(Table::Find<GoldenKey64>(table(), 3), 17);
  // A steal takes a single entry, not the chain: thread 2 uses entry 17 at once, its own cell
  // stays empty and cell 3 moves on to 18.
  EXPECT_EQ(*table()->Cell(2), -1);
  EXPECT_EQ(*table()->Cell(3), 18);
  // Thread 0 looks at 1 first.
  ASSERT_TRUE(AddConcurrent(4, 0));
  EXPECT_EQ(Table::Find<GoldenKey64>(table(), 4), 1);
  EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kThreads));
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AFullTableRefusesAConcurrentAddAndWritesNothing) {
  ResizePairs(16, 32);
  // Thread 0 takes all sixteen entries from the top with the first add; the other threads get
  // theirs by stealing from its cell.
  for (int32_t i = 0; i < 16; ++i) ASSERT_TRUE(AddConcurrent(100 + i, i % kThreads));
  ASSERT_TRUE(FreeChain(0).empty());
  // Spans the block from the values to the end of the 32 buckets, padding included, so that a
  // stray write to any of the arrays would show. The difference is counted in 4-byte units.
  const size_t bytes =
      size_t(table()->buckets + 32 - reinterpret_cast<int32_t*>(table()->values)) * 4;
  const std::vector<uint8_t> storage(table()->values, table()->values + bytes);
  const int32_t allocated = table()->allocated;
  for (int32_t t = 0; t < kThreads; ++t) EXPECT_FALSE(AddConcurrent(500 + t, t));
  EXPECT_EQ(std::memcmp(storage.data(), table()->values, bytes), 0);
  EXPECT_EQ(table()->allocated, allocated);
  // A refused add must also leave every cell at -1, the mark of an empty chain.
  for (int32_t t = 0; t < kThreads; ++t) EXPECT_EQ(*table()->Cell(t), -1);
  ConcurrentTableStorage tableStorage(table());
  EXPECT_EQ(Table::AllocateEntry(tableStorage, 1), -1);
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AddEntryFirstTakesEntriesOfOtherCells) {
  ResizePairs(16, 32);
  ASSERT_TRUE(AddConcurrent(1, 2));  // the whole top; cell 2 heads 1..15
  host.ClearLogs();
  const Pair value = {5, 5};
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's argument.
  ASSERT_TRUE((Table::AddEntry<GoldenKey64, 8>(table(), 9, &value, false, kEngineAllocator.index,
                                               kEngineAllocator.version)));
  // The top is used up, yet the add must not grow the table while cell 2 still has free entries:
  // it takes entry 1, and cell 2 moves on to 2.
  EXPECT_EQ(Table::Find<GoldenKey64>(table(), 9), 1);
  EXPECT_EQ(*table()->Cell(2), 2);
  EXPECT_EQ(*table()->Cell(0), -1);
  EXPECT_TRUE(Mallocs().empty());
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AddEntryAtTheLimitRefusesToGrow) {
  // Stands in for a table at its largest size without allocating one. With a mask of 0 every key
  // falls in this one bucket.
  int32_t bucket = -1;
  table()->buckets = &bucket;
  table()->bucketMask = 0;
  table()->capacity = Table::kMaximumCapacity;
  table()->allocated = Table::kMaximumCapacity;
  EXPECT_FALSE(Add(1, 1, true));
  EXPECT_TRUE(Mallocs().empty());
  EXPECT_EQ(bucket, -1);
  // Drops the pointer to the local variable before TearDown frees the record's storage.
  table()->buckets = nullptr;
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AddEntryWhoseGrowthIsRefusedAddsNothing) {
  for (int32_t i = 0; i < 4; ++i) ASSERT_TRUE(Add(i, i));
  // The four adds have filled a table of capacity 4, so the next one needs an allocation, which is
  // made to fail. The old block must stay in use unchanged.
  host.FailAllocationsAfter(0);
  EXPECT_FALSE(Add(9, 9));
  host.FailAllocationsAfter(-1);
  EXPECT_EQ(table()->capacity, 4);
  EXPECT_EQ(table()->allocated, 4);
  EXPECT_EQ(ValueOf(9), -1000);
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), RemoveTakesTheFirstOrEveryMatch) {
  for (bool removeAll : {false, true}) {
    record.FreeStorage();
    record.Clear();
    ASSERT_TRUE(Add(77, 1));
    ASSERT_TRUE(Add(78, 2));
    ASSERT_TRUE(Add(77, 3, true));
    ASSERT_TRUE(Add(77, 4, true));
    EXPECT_EQ(Table::Remove<GoldenKey64>(table(), 77, removeAll), removeAll ? 3 : 1);
    // The newest comes first in its chain and is removed first.
    const std::vector<int32_t> freed =
        removeAll ? std::vector<int32_t>{0, 2, 3} : std::vector<int32_t>{3};
    // Each removed entry goes to the front of cell 0's chain. Removing all takes 3, then 2, then
    // 0, so the chain reads 0, 2, 3.
    EXPECT_EQ(FreeChain(0), freed);
    EXPECT_EQ(ValueOf(77), removeAll ? -1000 : 3);
    EXPECT_EQ(ValueOf(78), 2);
    EXPECT_EQ(Table::Remove<GoldenKey64>(table(), 79, removeAll), 0);
    EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kThreads));
    ASSERT_TRUE(Add(90, 9));
    // A later add reuses the head of that chain: entry 0 after removing all, entry 3 after
    // removing one.
    EXPECT_EQ(Table::Find<GoldenKey64>(table(), 90), removeAll ? 0 : 3);
  }
  record.FreeStorage();
  // Removing from a table without storage finds nothing and returns 0.
  EXPECT_EQ(Table::Remove<GoldenKey64>(table(), 77, true), 0);
}

// Every instance the kernels use: its bucket rule places a key where the
// rule says, and its value comes back whole after growth.
template <typename Rule>
std::vector<std::pair<typename Rule::Key, uint32_t>> BucketCases();
// Expected buckets of a 64-bucket table, worked out by hand from each rule.
template <>
std::vector<std::pair<uint64_t, uint32_t>> BucketCases<GoldenKey64>() {
  // Masked to 64 buckets these are 14, 28 and 3, so no two of the keys share a bucket.
  return {{1, 910 & 63}, {2, 796 & 63}, {0x123456789ABCDEF0ull, 579 & 63}};
}
template <>
std::vector<std::pair<uint32_t, uint32_t>> BucketCases<MaskedKeyU32>() {
  // Only the low six bits count: 64 wraps to bucket 0 and 0xFFFFFFC1 to bucket 1.
  return {{5, 5}, {64, 0}, {0xFFFFFFC1u, 1}};
}
template <>
std::vector<std::pair<int16_t, uint32_t>> BucketCases<MaskedKeyI16>() {
  // Negative keys go by their low bits too: -1 has all six set and falls in 63, while -64 has none
  // set and falls in 0.
  return {{3, 3}, {-1, 63}, {-64, 0}};
}
template <>
std::vector<std::pair<uint64_t, uint32_t>> BucketCases<FoldedKey64>() {
  // The two halves are combined by XOR before masking. The third key tells this from a sum: the
  // XOR is 0xFFFFFFFE, bucket 62, while a sum would wrap to 0.
  return {{0x0000000100000002ull, 3}, {0x0000004000000000ull, 0}, {0xFFFFFFFF00000001ull, 62}};
}

template <typename Rule, int kValueSize>
void CheckInstance() {
  SCOPED_TRACE(kValueSize);
  ConcurrentTableRecord record(2);
  Table* table = record.table();
  Table::ResizeStorage<Rule, kValueSize>(table, 32, 64, kEngineAllocator.index,
                                         kEngineAllocator.version);
  const auto cases = BucketCases<Rule>();
  for (const auto& c : cases) {
    uint8_t value[kValueSize];
    // Each key fills its value with a byte of its own, bucket + 1. That is at most 64, so it fits
    // in a byte and is never 0.
    std::memset(value, int(c.second) + 1, kValueSize);
    ASSERT_TRUE((Table::AddEntry<Rule, kValueSize>(
        table, c.first, value, false, kEngineAllocator.index, kEngineAllocator.version)));
    // A new entry goes to the front of its bucket, so the bucket must now hold the index that Find
    // returns.
    EXPECT_EQ(table->buckets[c.second], Table::Find<Rule>(table, c.first));
  }
  // Moves the entries to a larger block and from 64 to 1024 buckets; indexes and value bytes must
  // survive both changes.
  Table::ResizeStorage<Rule, kValueSize>(table, 64, 1024, kEngineAllocator.index,
                                         kEngineAllocator.version);
  for (size_t i = 0; i < cases.size(); ++i) {
    const int32_t e = Table::Find<Rule>(table, cases[i].first);
    ASSERT_EQ(e, int32_t(i));
    for (int b = 0; b < kValueSize; ++b)
      EXPECT_EQ(table->ValueAt(e, kValueSize)[b], cases[i].second + 1);
  }
  EXPECT_EQ(ChainedEntries<Rule>(table).size(), cases.size());
}

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), EveryInstancePlacesKeysByItsRuleAndKeepsValues) {
  CheckInstance<GoldenKey64, 4>();
  CheckInstance<MaskedKeyU32, 2>();
  CheckInstance<MaskedKeyI16, 8>();
  CheckInstance<FoldedKey64, 2>();
  CheckInstance<GoldenKey64, 8>();
  CheckInstance<GoldenKey64, 112>();
}

// A key record of its own, as the batch maps of the rendering kernels have:
// 28 bytes, hashed and compared whole, instantiated from the operations'
// header.
struct RecordKey28 {
  // Seven 32-bit words leave no padding, so comparing the raw bytes is the same as comparing the
  // fields.
  struct Key {
    uint32_t words[7];
  };
  static uint32_t Hash(const Key& key) {
    uint32_t h = 0;
    for (uint32_t word : key.words) h = 23 * h + word;
    return h;
  }
  static bool Equal(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
};

TEST_F(KERNLIB_SUITE(UnsafeConcurrentHashTable), AKeyRecordOfItsOwnGetsTheSameLayoutAndOperations) {
  Table::ResizeStorage<RecordKey28, 4>(table(), 5, 10, kEngineAllocator.index,
                                       kEngineAllocator.version);
  // Values 20 -> 64 bytes, keys 140 -> 192, next 20 -> 64, 16 buckets.
  const uint8_t* block = table()->values;
  EXPECT_EQ(static_cast<const uint8_t*>(table()->keys), block + 64);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(table()->next), block + 256);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(table()->buckets), block + 320);
  EXPECT_EQ(table()->bucketMask, 15u);

  std::vector<RecordKey28::Key> keys(12);
  for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = {{i, 7, i * i, 0, 1, 2, i % 3}};
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const int32_t value = int32_t(i);
    ASSERT_TRUE((Table::AddEntry<RecordKey28, 4>(
        table(), keys[i], &value, false, kEngineAllocator.index, kEngineAllocator.version)));
  }
  EXPECT_EQ(table()->capacity, 20);  // 5, doubled to 10, then 20
  const int32_t again = 99;
  EXPECT_FALSE((Table::AddEntry<RecordKey28, 4>(table(), keys[3], &again, false,
                                                kEngineAllocator.index, kEngineAllocator.version)));
  EXPECT_EQ(Table::Remove<RecordKey28>(table(), keys[4], false), 1);
  for (uint32_t i = 0; i < keys.size(); ++i) {
    // Removing entry 4 must not move the others: each remaining key still has the index of its
    // insertion.
    EXPECT_EQ(Table::Find<RecordKey28>(table(), keys[i]), i == 4 ? -1 : int32_t(i));
  }
  EXPECT_TRUE(EntriesPartitionTheTable<RecordKey28>(table(), kThreads));
}

}  // namespace
KERNLIB_ISA_END
