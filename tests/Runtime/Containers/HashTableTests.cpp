/*
 * Exercises the open-addressing hash containers through their visible state: bucket count, free
 * budget, bucket positions and stored hashes. Keys go in through Insert or operator[], and Find
 * then yields the bucket to compare with a worked value. The free budget links several tests: a
 * key placed in an unused bucket spends one unit, Erase gives none back, and an insert that finds
 * none left rebuilds the table larger, equal or smaller. A fresh budget is two thirds of the
 * bucket count, rounded down, so 64 buckets give 42.
 */
#include "Runtime/Containers/HashTable.h"
#include "Runtime/Strings/StringOperations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr MemoryLabel kLabel{16};

// Turns a bucket pointer into its index. The first bucket is found by stepping back bucket_count()
// from end(), so the pointer must belong to the table's current array; a rebuild in between would
// make the result meaningless.
template <typename Table>
uint32_t BucketIndex(Table& table, typename Table::Bucket* bucket) {
  return static_cast<uint32_t>(bucket - (table.end() - table.bucket_count()));
}

TEST(HashTable, EmptyContainerUsesTheSharedBucket) {
  HashMap<uint64_t, void*> map(kLabel);
  EXPECT_EQ(map.bucket_count(), 0u);
  EXPECT_EQ(map.free_budget(), 0u);
  EXPECT_EQ(map.Find(5), map.end());
  EXPECT_EQ(SharedEmptyBucket.hash, kHashEmpty);
}

TEST(HashTable, CapacityAndBudgetFollowTheInserts) {
  struct Row {
    uint32_t inserts;
    uint32_t buckets;
    uint32_t budget;
  };
  // 64 buckets give a budget of 42; the 43rd insert doubles, as does the 86th.
  const Row rows[] = {{1, 64, 41},   {2, 64, 40},   {42, 64, 0},   {43, 128, 42},
                      {85, 128, 0},  {86, 256, 84}, {170, 256, 0}, {171, 512, 170}};
  HashMap<uint32_t, uint64_t> map(kLabel);
  uint32_t inserted = 0;
  for (const Row& row : rows) {
    // Carries on from the previous row, so one map passes through every size in turn. At row 43
    // the budget is 85 - 43 = 42, because a doubled table starts with 2 * 128 / 3 = 85 less the
    // entries it already holds.
    for (; inserted < row.inserts; ++inserted) map[inserted * 7919u] = inserted + 1;
    EXPECT_EQ(map.size(), row.inserts);
    EXPECT_EQ(map.bucket_count(), row.buckets) << row.inserts;
    EXPECT_EQ(map.free_budget(), row.budget) << row.inserts;
  }
  // operator[] would create a missing key with value 0, and i + 1 is never 0 here, so a key lost
  // in a rebuild shows up as a mismatch.
  for (uint32_t i = 0; i < inserted; ++i) EXPECT_EQ(map[i * 7919u], i + 1);
}

TEST(HashTable, CollidingKeysFollowTheTriangularProbe) {
  HashMap<uint32_t, uint64_t> map(kLabel);
  std::vector<uint32_t> keys;
  // The mask 63 matches the first allocation of 64 buckets. Five keys stay far below the budget of
  // 42, so no growth changes the mask during the test.
  const uint32_t home = StoredHash(HashUInt32(0)) & 63;
  for (uint32_t key = 0; keys.size() < 5; ++key) {
    if ((StoredHash(HashUInt32(key)) & 63) == home) keys.push_back(key);
  }
  for (uint32_t key : keys) map.Insert(key, key);
  std::vector<uint32_t> positions;
  for (uint32_t key : keys) positions.push_back(BucketIndex(map, map.Find(key)));
  // The steps between probes grow by one each time, giving offsets 0, 1, 3, 6 and 10 from home.
  // The mask wraps a position that runs past the last bucket.
  EXPECT_EQ(positions, (std::vector<uint32_t>{home, (home + 1) & 63, (home + 3) & 63, (home + 6) & 63,
                                              (home + 10) & 63}));
}

TEST(HashTable, DeletedBucketIsReusedWithoutBudget) {
  HashMap<uint64_t, void*> map(kLabel);
  int values[3];
  for (uint64_t key = 1; key <= 3; ++key) map.Insert(key << 32, &values[key - 1]);
  auto* bucket = map.Find(2ull << 32);
  const uint32_t position = BucketIndex(map, bucket);
  const uint32_t budget = map.free_budget();

  map.Erase(bucket);
  EXPECT_EQ(map.size(), 2u);
  // Erase leaves a marker that still takes up the bucket, so the size drops but the budget does
  // not rise.
  EXPECT_EQ(map.free_budget(), budget);
  EXPECT_EQ(map.Find(2ull << 32), map.end());

  auto [again, inserted] = map.Insert(2ull << 32, &values[0]);
  EXPECT_TRUE(inserted);
  // The key must land in the bucket it left, and since that bucket was already paid for, the
  // budget stays the same.
  EXPECT_EQ(BucketIndex(map, again), position);
  EXPECT_EQ(map.free_budget(), budget);
  EXPECT_EQ(map.size(), 3u);
}

TEST(HashTable, ExistingKeyKeepsItsValue) {
  HashMap<uint64_t, void*> map(kLabel);
  int first, second;
  map.Insert(9, &first);
  auto [bucket, inserted] = map.Insert(9, &second);
  EXPECT_FALSE(inserted);
  // Insert on a present key returns the old bucket with false and leaves its value alone; callers
  // that want to overwrite must write through the bucket or operator[].
  EXPECT_EQ(bucket->value, &first);
  EXPECT_EQ(map.size(), 1u);
}

// Insert keys, then delete most of them; when the budget runs out the table is
// rebuilt at the same size (deleted markers dropped) or halved.
TEST(HashTable, SpentBudgetRebuildsOrShrinks) {
  struct Case {
    uint32_t fill;
    uint32_t keep;
    uint32_t expectedBuckets;
  };
  // Both fills spend the budget exactly: 42 of 64 buckets, 85 of 128. With 30 of 85 keys kept the
  // table stays at 128, while with only 3 kept it halves to 64.
  const Case cases[] = {{42, 12, 64}, {85, 30, 128}, {85, 3, 64}};
  for (const Case& c : cases) {
    HashMap<uint64_t, void*> map(kLabel);
    uint64_t next = 0;
    while (next < c.fill) map.Insert(next++, nullptr);
    const uint32_t before = map.bucket_count();
    for (uint64_t key = c.keep; key < c.fill; ++key) map.Erase(map.Find(key));
    while (map.free_budget() > 0) map.Insert(next++, nullptr);
    const uint32_t countAtCheck = map.size();
    map.Insert(next++, nullptr);
    EXPECT_EQ(before, c.fill > 42 ? 128u : 64u);
    EXPECT_EQ(map.bucket_count(), c.expectedBuckets) << c.fill << " " << c.keep;
    // A rebuild drops the deleted markers, so just the live keys and the new one count. The first
    // case gives 42 - 12 - 1 = 29.
    EXPECT_EQ(map.free_budget(), 2 * c.expectedBuckets / 3 - countAtCheck - 1);
    for (uint64_t key = 0; key < c.keep; ++key) EXPECT_NE(map.Find(key), map.end());
  }
}

// Expected values: the host's libxxhash (XXH32, seed 0x8F37154B) and the
// integer mixes computed independently when the tests were written.
TEST(HashTable, StoredHashesMatchIndependentValues) {
  struct StringCase {
    const char* key;
    uint32_t xxh32;
  };
  const StringCase strings[] = {
      {"", 0x2A9A86B7},
      {"a", 0x42D2F101},
      {"abc", 0xBE5F11D1},
      {"kernel32.dll", 0x0FCBDD2B},
      {"KorvoCrashHandler64.exe", 0x82F63298},
      {"C:/Program Files/Korvo/Editor/Data/MonoBleedingEdge/EmbedRuntime/mono-2.0-bdwgc.dll", 0x2081E1F6},
  };
  HashSet<EngineString> set(kLabel);
  HashMap<EngineString, uint64_t> stringMap(kLabel);
  for (const StringCase& c : strings) {
    // Buckets store the hash with its two lowest bits cleared, so 0x42D2F101 for "a" is kept as
    // 0x42D2F100.
    EXPECT_EQ(set.Insert(EngineString(c.key, kLabel)).first->hash, c.xxh32 & ~3u) << c.key;
    stringMap[EngineString(c.key, kLabel)] = 1;
    EXPECT_EQ(stringMap.Find(EngineString(c.key, kLabel))->hash, c.xxh32 & ~3u) << c.key;
  }

  const std::pair<uint32_t, uint32_t> u32[] = {
      {0, 0x6B4ED927}, {1, 0xB48681B6}, {42, 0xC343BB70}, {0xFFFFFFFF, 0xFE64C182}, {0x12345678, 0x027C5489}};
  HashMap<uint32_t, uint64_t> u32Map(kLabel);
  for (auto [key, hash] : u32) {
    u32Map[key] = 1;
    EXPECT_EQ(u32Map.Find(key)->hash, hash & ~3u) << key;
  }

  // Key 0 hashes to 0, so a stored hash of zero has to remain valid for a live bucket.
  const std::pair<uint64_t, uint32_t> u64[] = {{0, 0x00000000},
                                               {1, 0xE9198828},
                                               {0x7FF6A0001000, 0xCB9F4FE8},
                                               {0xFFFFFFFFFFFFFFFF, 0xB037D12C},
                                               {0xDEADBEEFCAFEBABE, 0x79735DDC}};
  HashMap<uint64_t, void*> u64Map(kLabel);
  for (auto [key, hash] : u64) {
    u64Map.Insert(key, nullptr);
    EXPECT_EQ(u64Map.Find(key)->hash, hash & ~3u) << key;
  }
}

TEST(HashTable, StringKeysAreCopiedWithTheContainerLabel) {
  HashSet<EngineString> set(kLabel);
  const EngineString key("a module name long enough to live on the heap.dll", MemoryLabel{75});
  auto [bucket, inserted] = set.Insert(key);
  EXPECT_TRUE(inserted);
  // The stored key is a copy under the container's label 16, not the label 75 of the key passed
  // in. Labels play no part in equality, so the same text under label 1 is found as a duplicate.
  EXPECT_EQ(bucket->key.label(), kLabel);
  EXPECT_EQ(bucket->key, key.view());
  EXPECT_FALSE(set.Insert(EngineString(key.view(), MemoryLabel{1})).second);

  HashMap<EngineString, uint64_t> map(kLabel);
  EXPECT_EQ(map[key], 0u);
  map[key] = 17;
  EXPECT_EQ(map[EngineString(key.view(), MemoryLabel{1})], 17u);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.Find(key)->key.label(), kLabel);
}

TEST(HashTable, StringKeysSurviveRebuilds) {
  HashMap<EngineString, uint64_t> map(kLabel);
  auto name = [](uint64_t i) { return FormatToEngineString("module-%llu-with-a-long-enough-name.dll", i); };
  for (uint64_t i = 0; i < 500; ++i) map[name(i)] = i;
  // 512 buckets have a budget of 341, too few for 500 keys, so the table ends at 1024.
  EXPECT_EQ(map.bucket_count(), 1024u);
  for (uint64_t i = 0; i < 500; ++i) EXPECT_EQ(map[name(i)], i);
  // The lookups above would insert a missing key, and for key 0 the new value would even match.
  // The unchanged size proves that none was added.
  EXPECT_EQ(map.size(), 500u);
}

}  // namespace
