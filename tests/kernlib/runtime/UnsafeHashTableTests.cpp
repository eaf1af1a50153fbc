/*
 * Checks how a hash table with 64-bit keys is laid out, grows, refuses adds and is freed. A table
 * starts as a bare header; the first add allocates one block, and growth later moves all entries
 * into a larger one. Many tests go through the fixture's Add, while the host's allocation log
 * shows what storage was asked for. Tables made by CreateHashTable have to go back through
 * FreeHashTable, whereas the refusal test builds its headers on the stack.
 */
#include <cstring>
#include <vector>

#include "kernlib/runtime/UnsafeHashTable.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/AllocationRecorder.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::DraskAbortError;
using korvo::test::EngineHost;

class UnsafeHashTableTest : public KernelTest {
 protected:
  // Stores the value only when AddIfAbsent returns an entry index; a present key and a refused add
  // both give -1. Four bytes are copied, so the table's value size must be at least 4.
  int32_t Add(UnsafeHashTable* table, uint64_t key, int32_t value) {
    const int32_t e = UnsafeHashTable::AddIfAbsent(table, &key);
    if (e >= 0) std::memcpy(table->ValueAt(e), &value, sizeof(value));
    return e;
  }
  std::vector<EngineHost::AllocationCall> Mallocs() const {
    std::vector<EngineHost::AllocationCall> calls;
    for (const auto& call : host.AllocationLog()) {
      if (call.function == EngineHost::AllocationFunction::MallocTracked) calls.push_back(call);
    }
    return calls;
  }
};
using KERNLIB_SUITE(UnsafeHashTable) = UnsafeHashTableTest;

TEST_F(KERNLIB_SUITE(UnsafeHashTable), GrowsFromEmptyByTheMinimumGrowthAndRenumbersInBucketOrder) {
  // The second argument is the log2 of the minimum growth: 4 gives 1 << 4 = 16 entries on the
  // first add, and twice as many buckets, 32.
  UnsafeHashTable* table = CreateHashTable(4, 4);
  ASSERT_EQ(Add(table, 1000, 0), 0);
  EXPECT_EQ(table->capacity, 16);
  EXPECT_EQ(table->bucketCount, 32);
  for (int32_t i = 1; i < 16; ++i) ASSERT_EQ(Add(table, 1000 + i, i), i);

  // Who comes first after growth: old buckets in order, each chain in order.
  std::vector<uint64_t> expectedOrder;
  // Must be read before the add that grows, since growth renumbers the entries: the key in
  // expectedOrder[i] becomes entry i.
  for (int32_t b = 0; b < table->bucketCount; ++b) {
    for (int32_t e = table->BucketHead(b); table->IsEntry(e); e = table->NextAt(e)) {
      expectedOrder.push_back(table->KeyAt(e));
    }
  }
  host.ClearLogs();
  ASSERT_EQ(Add(table, 2000, 16), 16);
  EXPECT_EQ(table->capacity, 32);
  EXPECT_EQ(table->bucketCount, 64);
  EXPECT_EQ(table->count, 17);
  EXPECT_EQ(table->allocated, 17);
  for (int32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(UnsafeHashTable::Find(table, expectedOrder[size_t(i)]), i);
    int32_t value;
    std::memcpy(&value, table->ValueAt(i), 4);
    // Key 1000 + i was stored with value i, so key minus 1000 tells whether each value moved along
    // with its key.
    EXPECT_EQ(value, int32_t(expectedOrder[size_t(i)] - 1000));
  }

  // One block of values, keys, next and buckets without gaps, 64-aligned.
  EXPECT_EQ(table->keys, table->values + 32 * 4);
  EXPECT_EQ(table->next, table->keys + 32 * 8);
  EXPECT_EQ(table->buckets, table->next + 32 * 4);
  const auto mallocs = Mallocs();
  ASSERT_EQ(mallocs.size(), 1u);
  // Each entry takes 4 value bytes, 8 key bytes and 4 next bytes: 32 * 16 + 64 * 4 = 768 bytes.
  EXPECT_EQ(mallocs[0].size, 32 * (4 + 12) + 64 * 4);
  EXPECT_EQ(mallocs[0].alignment, 64);
  EXPECT_EQ(mallocs[0].allocator, kEngineAllocator.Word());
  FreeHashTable(table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), AddingAPresentKeyChangesNothing) {
  UnsafeHashTable* table = CreateHashTable(4, 3);
  for (uint64_t key : {5u, 13u, 21u}) Add(table, key, 1);
  const UnsafeHashTable header = *table;
  // An entry takes 16 bytes here and a bucket 4, so 8 entries and 16 buckets, say, make 192 bytes.
  // Comparing them all also shows that value 2 did not replace value 1.
  const size_t bytes = size_t(table->capacity) * 16 + size_t(table->bucketCount) * 4;
  const std::vector<uint8_t> storage(table->values, table->values + bytes);
  EXPECT_EQ(Add(table, 13, 2), -1);
  EXPECT_EQ(std::memcmp(&header, table, sizeof(header)), 0);
  EXPECT_EQ(std::memcmp(storage.data(), table->values, bytes), 0);
  FreeHashTable(table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), KeysLandInTheirGoldenBucket) {
  // Buckets of 32 computed independently: ((k * 0x9E3779B97F4A7C15) >> 32
  // xor >> 48) & 31.
  const struct {
    uint64_t key;
    int32_t bucket;
  } cases[] = {{0, 0}, {1, 14}, {2, 28}, {0x123456789ABCDEF0ull, 3}, {1000003, 31}};
  // For key 1 the product is the constant itself: 0x9E3779B9 ends in the bits 11001, 0x9E37 in
  // 10111, and their xor 01110 is bucket 14.
  UnsafeHashTable* table = CreateHashTable(4, 4);
  for (const auto& c : cases) {
    const int32_t e = Add(table, c.key, 0);
    ASSERT_GE(e, 0);
    ASSERT_EQ(table->bucketCount, 32);
    EXPECT_EQ(table->BucketHead(c.bucket), e) << c.key;
  }
  // All ones shares key 1's bucket.
  EXPECT_EQ(Add(table, ~0ull, 0), 5);
  EXPECT_EQ(table->BucketHead(14), 5);
  EXPECT_EQ(table->NextAt(5), UnsafeHashTable::Find(table, 1));
  FreeHashTable(table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), AFullTableThatCannotGrowRefusesTheAdd) {
  // Full tables with one empty bucket, so the lookup before the add is real.
  const struct {
    int32_t capacity;
    bool asksForStorage;
  } cases[] = {
      {UnsafeHashTable::kMaximumCapacity, false},
      {UnsafeHashTable::kMaximumCapacity + 1, false},  // odd and beyond the limit
      {0x7FFFFFF0, false},
      {UnsafeHashTable::kMaximumCapacity - 16, true},  // grows to the limit; refused below
  };
  for (const auto& c : cases) {
    host.ClearLogs();
    // The single bucket takes every key, and -1 in it ends the lookup at once, so the null values,
    // keys and next arrays are not read.
    int32_t bucket = -1;
    UnsafeHashTable table = {};
    table.buckets = reinterpret_cast<uint8_t*>(&bucket);
    table.bucketCount = 1;
    table.capacity = c.capacity;
    table.count = c.capacity;
    table.allocated = c.capacity;
    // With allocated equal to capacity and an empty free list, an add has nowhere to go without
    // growing.
    table.firstFree = -1;
    table.valueSize = 4;
    table.log2MinimumGrowth = 4;
    table.allocator = kEngineAllocator;
    host.FailAllocationsAfter(0);
    const UnsafeHashTable before = table;
    EXPECT_EQ(Add(&table, 7, 0), -1) << c.capacity;
    EXPECT_EQ(std::memcmp(&before, &table, sizeof(table)), 0);
    const auto mallocs = Mallocs();
    if (c.asksForStorage) {
      // The limit's storage in 64-bit arithmetic: 2^29 entries of 16 bytes
      // and 2^30 buckets.
      ASSERT_EQ(mallocs.size(), 1u);
      // This is 2^33 + 2^32 = 12,884,901,888 bytes, far past 32 bits. Doubling kMaximumCapacity -
      // 16 would overshoot the limit, so the size also shows that the new capacity is held to it.
      EXPECT_EQ(mallocs[0].size, int64_t(0x20000000) * 16 + int64_t(0x40000000) * 4);
    } else {
      EXPECT_TRUE(mallocs.empty()) << c.capacity;
    }
    host.FailAllocationsAfter(-1);
  }
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), ARemovedEntryIsTakenAgainBeforeTheTop) {
  UnsafeHashTable* table = CreateHashTable(4, 4);
  for (int32_t i = 0; i < 5; ++i) Add(table, 100 + i, i);
  ASSERT_TRUE(EngineRemove(table, 102));
  EXPECT_EQ(Add(table, 200, 9), 2);
  EXPECT_EQ(table->firstFree, -1);
  // The free list is empty again, so the next entry comes from the top: 0 to 4 are used, which
  // makes it 5. The count is 5 - 1 + 2 = 6.
  EXPECT_EQ(Add(table, 201, 9), 5);
  EXPECT_EQ(table->count, 6);
  FreeHashTable(table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), ResizeStorageTooSmallForTheEntriesIsRaisedToFit) {
  UnsafeHashTable* table = CreateHashTable(4, 4);
  for (int32_t i = 0; i < 10; ++i) Add(table, 300 + i, i);
  // Asks for 3 entries and 5 buckets. Capacity is raised to the 10 entries in use, not to a power
  // of two, whereas the 5 buckets become 8.
  UnsafeHashTable::ResizeStorage(table, 3, 5);
  EXPECT_EQ(table->capacity, 10);
  EXPECT_EQ(table->bucketCount, 8);
  EXPECT_EQ(table->count, 10);
  EXPECT_EQ(table->allocated, 10);
  for (int32_t i = 0; i < 10; ++i) {
    const int32_t e = UnsafeHashTable::Find(table, 300 + i);
    ASSERT_GE(e, 0);
    int32_t value;
    std::memcpy(&value, table->ValueAt(e), 4);
    EXPECT_EQ(value, i);
  }
  FreeHashTable(table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), OddValueSizesKeepTheLayoutWithoutGaps) {
  UnsafeHashTable* table = CreateHashTable(3, 0);
  for (uint64_t key = 1; key <= 3; ++key) {
    // Calls AddIfAbsent directly because Add would copy 4 bytes into a 3-byte value.
    const int32_t e = UnsafeHashTable::AddIfAbsent(table, &key);
    ASSERT_GE(e, 0);
    std::memcpy(table->ValueAt(e), &key, 3);
  }
  EXPECT_EQ(table->capacity, 4);
  // The keys start at byte 12, next at 44 and the buckets at 60. No padding is put in, so the
  // 8-byte keys are not 8-aligned.
  EXPECT_EQ(table->keys, table->values + 4 * 3);
  EXPECT_EQ(table->next, table->keys + 4 * 8);
  EXPECT_EQ(table->buckets, table->next + 4 * 4);
  EXPECT_EQ(ChainedEntries(table).size(), 3u);
  for (uint64_t key = 1; key <= 3; ++key) {
    const int32_t e = UnsafeHashTable::Find(table, key);
    ASSERT_GE(e, 0);
    EXPECT_EQ(table->ValueAt(e)[0], uint8_t(key));
  }
  FreeHashTable(table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), FreeJobReturnsStorageThenTheClearedHeader) {
  AllocationRecorder recorder(host);
  recorder.RegisterRecordingCustom(70);
  UnsafeHashTable* table = CreateHashTable(8, 2, {70, 3});
  for (uint64_t key = 1; key <= 5; ++key) UnsafeHashTable::AddIfAbsent(table, &key);
  uint8_t* storage = table->values;
  recorder.Clear();
  // Has the recorder copy the header's bytes at each event, so its cleared state can be read after
  // the header itself has been freed.
  recorder.Watch(table, sizeof(UnsafeHashTable));
  FreeHashTable(table);

  ASSERT_EQ(recorder.events.size(), 2u);
  const AllocationBlock& storageFree = recorder.events[0].block;
  EXPECT_EQ(storageFree.pointer, storage);
  EXPECT_EQ(storageFree.items, 0);
  EXPECT_EQ(storageFree.allocator.index, 70);
  EXPECT_EQ(storageFree.allocator.version, 3);
  const AllocationBlock& headerFree = recorder.events[1].block;
  EXPECT_EQ(headerFree.pointer, table);
  EXPECT_EQ(headerFree.items, 0);
  EXPECT_EQ(headerFree.bytesPerItem, 64);
  UnsafeHashTable cleared;
  std::memcpy(&cleared, recorder.events[1].watchedBytes.data(), sizeof(cleared));
  EXPECT_EQ(cleared.values, nullptr);
  EXPECT_EQ(cleared.keys, nullptr);
  EXPECT_EQ(cleared.next, nullptr);
  EXPECT_EQ(cleared.buckets, nullptr);
  EXPECT_EQ(cleared.count, 0);
  EXPECT_EQ(cleared.bucketCount, 0);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), FreeJobOfATableWithoutStorageFreesOnlyTheHeader) {
  UnsafeHashTable* table = CreateHashTable(4, 4);
  host.ClearLogs();
  FreeHashTable(table);
  const auto log = host.AllocationLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].pointer, table);
}

TEST_F(KERNLIB_SUITE(UnsafeHashTable), FreeJobOfANullTableAborts) {
  HashTableFreeJobData job = {nullptr};
  // The test host turns the abort into an exception, so the job stops there and the test can go on
  // to read the recorded message.
  EXPECT_THROW(HashTableFreeJob(&job, nullptr, nullptr, nullptr, 0), DraskAbortError);
  const auto aborts = host.Aborts();
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].type, "System.InvalidOperationException");
  EXPECT_EQ(aborts[0].message, "Hash based container has yet to be created or has been destroyed!");
}

}  // namespace
KERNLIB_ISA_END
