// Job threads filling one concurrent table at once, through the engine test
// host's job runner (run under ThreadSanitizer by the Linux tsan build).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/HostFunctions.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobRunner;
using korvo::test::RangeShape;
using Table = UnsafeConcurrentHashTable;

constexpr int32_t kJobThreads = 15;

struct Pair {
  int32_t first;
  int32_t second;
};

struct FillJobData {
  Table* table;
  const uint64_t* keys;  // index i adds keys[i]
  // With rounds > 0 every thread adds all `rounds` keys itself, from its own
  // starting point, instead of taking ranges.
  int32_t rounds;
  int32_t threads;
  std::atomic<int32_t>* arrived;
  std::vector<std::vector<uint64_t>>* added;  // per thread: the keys it added
};

void AddOne(const FillJobData& job, uint64_t key, int32_t thread) {
  const Pair value = {int32_t(key), thread};
  ConcurrentTableStorage storage(job.table);
  if (Table::AddEntryConcurrent<GoldenKey64, 8>(storage, key, &value, thread)) {
    (*job.added)[size_t(thread)].push_back(key);
  }
}

void FillJob(void* jobData, void*, void*, void* ranges, int32_t jobIndex) {
  const FillJobData& job = *static_cast<FillJobData*>(jobData);
  // Start together, so that the threads really meet.
  job.arrived->fetch_add(1);
  while (job.arrived->load() < job.threads) __builtin_ia32_pause();
  if (job.rounds > 0) {
    for (int32_t i = 0; i < job.rounds; ++i) {
      AddOne(job, job.keys[(i + jobIndex * 7) % job.rounds], jobIndex);
    }
    return;
  }
  int32_t begin;
  int32_t end;
  while (GetWorkStealingRange(static_cast<JobRangeRecord*>(ranges), jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) AddOne(job, job.keys[i], jobIndex);
  }
}

class ConcurrentFillTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    host.SetThreadIndexCount(kJobThreads);
  }
  void TearDown() override {
    record.FreeStorage();
    KernelTest::TearDown();
  }

  // Sizes the table for `keys` distinct keys plus every thread's refill.
  void Reserve(int32_t keys) {
    const int32_t capacity = keys + kJobThreads * 2 * Table::kRefillEntries;
    Table::ResizeStorage<GoldenKey64, 8>(table(), capacity, 2 * int64_t(capacity),
                                         kEngineAllocator.index, kEngineAllocator.version);
  }

  void Run(const std::vector<uint64_t>& keys, int32_t length, int32_t rounds) {
    std::atomic<int32_t> arrived{0};
    added.assign(kJobThreads, {});
    FillJobData job = {table(), keys.data(), rounds, kJobThreads, &arrived, &added};
    RangeShape shape;
    shape.batchSize = 5;
    shape.shuffleSeed = 9;
    JobRunner::RunParallel(&FillJob, &job, sizeof(job), length, shape, kJobThreads);
  }

  // Every key present once, with the value of the one add that succeeded.
  void ExpectEachKeyOnceFromItsAdder(const std::set<uint64_t>& distinct) {
    std::map<uint64_t, int32_t> adder;
    for (int32_t t = 0; t < kJobThreads; ++t) {
      for (uint64_t key : added[size_t(t)]) {
        EXPECT_TRUE(adder.emplace(key, t).second) << "added twice: " << key;
      }
    }
    EXPECT_EQ(adder.size(), distinct.size());
    const auto chained = ChainedEntries<GoldenKey64>(table());
    ASSERT_EQ(chained.size(), distinct.size());
    std::set<uint64_t> seen;
    for (const auto& [entry, key] : chained) {
      ASSERT_GE(entry, 0) << "a chain loops or leaves its bucket";
      EXPECT_TRUE(seen.insert(key).second) << "present twice: " << key;
      EXPECT_EQ(distinct.count(key), 1u) << key;
      Pair value;
      std::memcpy(&value, table()->ValueAt(entry, 8), 8);
      EXPECT_EQ(value.first, int32_t(key));
      EXPECT_EQ(value.second, adder[key]) << key;
    }
    EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kJobThreads));
  }

  // Refills hand out 16-entry blocks; a block belongs to the thread that
  // took it, so no block may hold entries of two threads, whether used for
  // their keys or still on their free chains.
  void ExpectCursorsStayInTheirOwnBlocks() {
    std::map<int32_t, std::set<int32_t>> owners;
    for (int32_t t = 0; t < kJobThreads; ++t) {
      for (uint64_t key : added[size_t(t)]) {
        owners[Table::Find<GoldenKey64>(table(), key) / Table::kRefillEntries].insert(t);
      }
    }
    const auto chains = FreeChains(table(), kJobThreads);
    for (int32_t t = 0; t < kJobThreads; ++t) {
      for (int32_t e : chains[size_t(t)]) owners[e / Table::kRefillEntries].insert(t);
    }
    for (const auto& [block, threads] : owners) {
      EXPECT_EQ(threads.size(), 1u) << "block " << block << " is shared";
    }
  }

  Table* table() { return record.table(); }

  ConcurrentTableRecord record{kJobThreads};
  std::vector<std::vector<uint64_t>> added;
};
using KERNLIB_SUITE(ConcurrentHashTableFill) = ConcurrentFillTest;

TEST_F(KERNLIB_SUITE(ConcurrentHashTableFill), FifteenThreadsAddEachKeyOnce) {
  // 6000 keys, each offered three times in shuffled ranges.
  constexpr int32_t kKeys = 6000;
  std::mt19937_64 random(5);
  std::vector<uint64_t> distinct;
  for (int32_t i = 0; i < kKeys; ++i) distinct.push_back(random());
  std::vector<uint64_t> offered;
  for (int copy = 0; copy < 3; ++copy)
    offered.insert(offered.end(), distinct.begin(), distinct.end());
  std::shuffle(offered.begin(), offered.end(), random);

  Reserve(kKeys);
  Run(offered, int32_t(offered.size()), 0);
  ExpectEachKeyOnceFromItsAdder({distinct.begin(), distinct.end()});
  ExpectCursorsStayInTheirOwnBlocks();
}

TEST_F(KERNLIB_SUITE(ConcurrentHashTableFill), FifteenThreadsRacingForTheSameKeysAddEachOnce) {
  // Every thread adds every key, so each key is raced for by all of them.
  constexpr int32_t kKeys = 1500;
  std::vector<uint64_t> keys;
  for (int32_t i = 0; i < kKeys; ++i) keys.push_back(uint64_t(i) * 0x10001);

  Reserve(kKeys);
  Run(keys, kJobThreads, kKeys);
  ExpectEachKeyOnceFromItsAdder({keys.begin(), keys.end()});
  ExpectCursorsStayInTheirOwnBlocks();
}

TEST_F(KERNLIB_SUITE(ConcurrentHashTableFill),
       FifteenThreadsFillingATooSmallTableStopAtItsCapacity) {
  constexpr int32_t kCapacity = 500;
  std::vector<uint64_t> keys;
  for (int32_t i = 0; i < 4 * kCapacity; ++i) keys.push_back(uint64_t(i) + 1);
  Table::ResizeStorage<GoldenKey64, 8>(table(), kCapacity, 2 * kCapacity, kEngineAllocator.index,
                                       kEngineAllocator.version);
  Run(keys, int32_t(keys.size()), 0);

  size_t addedCount = 0;
  for (const auto& keysOfThread : added) addedCount += keysOfThread.size();
  EXPECT_EQ(addedCount, size_t(kCapacity));
  EXPECT_EQ(ChainedEntries<GoldenKey64>(table()).size(), size_t(kCapacity));
  EXPECT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table(), kJobThreads));
}

}  // namespace
KERNLIB_ISA_END
