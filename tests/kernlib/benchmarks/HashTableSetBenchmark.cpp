// The hash tables against std::unordered_map: inserting N random 64-bit keys
// into an empty table (growth included) and looking all of them up again,
// and a concurrent table filled by 1 to 15 job threads. Compiled once per
// set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "kernlib/runtime/frame/HostFunctions.h"
#include "tests/kernlib/benchmarks/BenchmarkHost.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobThreadPool.h"

KERNLIB_ISA_BEGIN
namespace {

using Table = UnsafeConcurrentHashTable;

// Sizes the per-thread records of every table here and matches the largest thread count given to
// ConcurrentFill; raising that count means raising this as well.
constexpr int32_t kJobThreads = 15;

// The bound host, with one thread index per job thread, as the tables'
// records have.
void BindTableHost() { BoundHost().SetThreadIndexCount(kJobThreads); }

// Keys are generated once per count and kept for the whole process. The seed is the count, so
// every benchmark of one size inserts the same sequence. The returned reference stays valid while
// other counts are added, because std::unordered_map does not move its elements when it rehashes.
const std::vector<uint64_t>& RandomKeys(int64_t count) {
  static std::unordered_map<int64_t, std::vector<uint64_t>> cache;
  std::vector<uint64_t>& keys = cache[count];
  if (keys.empty()) {
    std::mt19937_64 random{uint64_t(count)};
    keys.resize(size_t(count));
    for (uint64_t& key : keys) key = random();
  }
  return keys;
}

// The same keys in another order, for lookups.
const std::vector<uint64_t>& ShuffledKeys(int64_t count) {
  static std::unordered_map<int64_t, std::vector<uint64_t>> cache;
  std::vector<uint64_t>& keys = cache[count];
  if (keys.empty()) {
    // Assigns a copy, so the insertion order held by RandomKeys stays as it was; the fixed seed
    // then gives the same lookup order on every run.
    keys = RandomKeys(count);
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  }
  return keys;
}

void StdInsert(benchmark::State& state) {
  const auto& keys = RandomKeys(state.range(0));
  // The map is built and destroyed inside the iteration, so growth and the release of its nodes
  // count towards the time, as the table's do in HashTableInsert.
  for (auto _ : state) {
    std::unordered_map<uint64_t, int32_t> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], int32_t(i));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdLookup(benchmark::State& state) {
  const auto& keys = RandomKeys(state.range(0));
  std::unordered_map<uint64_t, int32_t> map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], int32_t(i));
  const auto& lookups = ShuffledKeys(state.range(0));
  for (auto _ : state) {
    int64_t sum = 0;
    // The result is dereferenced without a test against end(): the lookups are a permutation of
    // the keys inserted above, so each one is present.
    for (uint64_t key : lookups) sum += map.find(key)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Adds each key with its index as the value. The value's address is asked for after each add and
// never kept across adds, since the table grows on the way. A negative result from the add leaves
// the values untouched. The caller owns the table and must pass it to FreeHashTable.
UnsafeHashTable* FilledHashTable(const std::vector<uint64_t>& keys) {
  UnsafeHashTable* table = CreateHashTable(4, 4);
  for (size_t i = 0; i < keys.size(); ++i) {
    const int32_t e = UnsafeHashTable::AddIfAbsent(table, &keys[i]);
    if (e >= 0) *reinterpret_cast<int32_t*>(table->ValueAt(e)) = int32_t(i);
  }
  return table;
}

void HashTableInsert(benchmark::State& state) {
  BindTableHost();
  const auto& keys = RandomKeys(state.range(0));
  for (auto _ : state) {
    UnsafeHashTable* table = FilledHashTable(keys);
    benchmark::DoNotOptimize(table->count);
    FreeHashTable(table);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HashTableLookup(benchmark::State& state) {
  BindTableHost();
  // Filled once outside the loop, so only the lookups are timed. The keys looked up are exactly
  // those inserted, which is why the result of Find goes straight to ValueAt.
  UnsafeHashTable* table = FilledHashTable(RandomKeys(state.range(0)));
  const auto& lookups = ShuffledKeys(state.range(0));
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint64_t key : lookups) {
      sum += *reinterpret_cast<const int32_t*>(table->ValueAt(UnsafeHashTable::Find(table, key)));
    }
    benchmark::DoNotOptimize(sum);
  }
  FreeHashTable(table);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The template argument 4 is the size of the int32_t value in bytes; ConcurrentTableLookup has to
// pass the same 4 to ValueAt to land on the right entry, and use the same key type.
void FillSingleThreaded(ConcurrentTableRecord& record, const std::vector<uint64_t>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const int32_t value = int32_t(i);
    Table::AddEntry<GoldenKey64, 4>(record.table(), keys[i], &value, false, kEngineAllocator.index,
                                    kEngineAllocator.version);
  }
}

void ConcurrentTableInsert(benchmark::State& state) {
  BindTableHost();
  const auto& keys = RandomKeys(state.range(0));
  for (auto _ : state) {
    // A new record per iteration makes every pass start from an empty table, at the price of
    // timing its set-up and tear-down too.
    ConcurrentTableRecord record(kJobThreads);
    FillSingleThreaded(record, keys);
    benchmark::DoNotOptimize(record.table()->allocated);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ConcurrentTableLookup(benchmark::State& state) {
  BindTableHost();
  ConcurrentTableRecord record(kJobThreads);
  FillSingleThreaded(record, RandomKeys(state.range(0)));
  const Table* table = record.table();
  const auto& lookups = ShuffledKeys(state.range(0));
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint64_t key : lookups) {
      sum += *reinterpret_cast<const int32_t*>(
          table->ValueAt(Table::Find<GoldenKey64>(table, key), 4));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The job's input, handed to the pool as a pointer and a size. It only points at the table and the
// keys, so both must outlive the run.
struct FillJobData {
  Table* table;
  const uint64_t* keys;
};

// Runs once per job thread and claims ranges until none are left. With batches of 1024, a thread
// that gets 2048 to 3072 adds those keys and then asks again, so a slow thread does not hold up
// the rest.
void FillJob(void* jobData, void*, void*, void* ranges, int32_t jobIndex) {
  const FillJobData& job = *static_cast<FillJobData*>(jobData);
  int32_t begin;
  int32_t end;
  while (GetWorkStealingRange(static_cast<JobRangeRecord*>(ranges), jobIndex, &begin, &end)) {
    ConcurrentTableStorage storage(job.table);
    for (int32_t i = begin; i < end; ++i) {
      // Two int32_t make the 8 bytes that the template argument of the add, and of ResizeStorage
      // in ConcurrentFill, declare; the three must change together.
      const int32_t value[2] = {i, jobIndex};
      Table::AddEntryConcurrent<GoldenKey64, 8>(storage, job.keys[i], value, jobIndex);
    }
  }
}

// Keys into a table sized beforehand, as the kernels do: a million (a table
// the caches nearly hold) or ten million.
void ConcurrentFill(benchmark::State& state) {
  BindTableHost();
  const int32_t count = int32_t(state.range(0));
  const auto& keys = RandomKeys(count);
  const int32_t threads = int32_t(state.range(1));
  korvo::test::JobThreadPool pool(threads);
  ConcurrentTableRecord record(kJobThreads);
  // One refill is added for each of the 15 thread indices, whatever the number of threads in this
  // run, so entries a thread has reserved but not yet used do not use up the room the keys need.
  const int32_t capacity = count + kJobThreads * Table::kRefillEntries;
  // Done once, before any job runs: the concurrent add is given no allocator, unlike AddEntry, so
  // the room has to be there already. The doubling is computed in 64 bits.
  Table::ResizeStorage<GoldenKey64, 8>(record.table(), capacity, 2 * int64_t(capacity),
                                       kEngineAllocator.index, kEngineAllocator.version);
  korvo::test::RangeShape shape;
  shape.batchSize = 1024;
  const FillJobData job = {record.table(), keys.data()};
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, the second iteration would meet a table that already holds every key. Clearing
    // happens with the clock stopped, so only the fill is measured.
    record.Clear();
    state.ResumeTiming();
    pool.RunParallel(&FillJob, &job, sizeof(job), count, shape);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Registration happens as a side effect of initialising this constant, before main runs. The set's
// name becomes part of each benchmark's name, which keeps the copies compiled for different sets
// apart.
const bool kRegistered = [] {
  const std::string set = "/" KERNLIB_BENCH_SET_NAME;
  const auto sizes = [](benchmark::internal::Benchmark* b) {
    // Gives the sizes 1000, 10000, 100000, 1000000 and 10000000.
    b->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMicrosecond);
  };
  // std::unordered_map does not depend on the set: measured once.
  if (set == "/avx2") {
    sizes(benchmark::RegisterBenchmark("Insert/std::unordered_map", &StdInsert));
    sizes(benchmark::RegisterBenchmark("Lookup/std::unordered_map", &StdLookup));
  }
  sizes(benchmark::RegisterBenchmark(("Insert/UnsafeHashTable" + set).c_str(), &HashTableInsert));
  sizes(benchmark::RegisterBenchmark(("Lookup/UnsafeHashTable" + set).c_str(), &HashTableLookup));
  sizes(benchmark::RegisterBenchmark(("Insert/UnsafeConcurrentHashTable.AddEntry" + set).c_str(),
                                     &ConcurrentTableInsert));
  sizes(benchmark::RegisterBenchmark(("Lookup/UnsafeConcurrentHashTable" + set).c_str(),
                                     &ConcurrentTableLookup));
  // Two key counts times five thread counts make ten runs. Real time is used because the pool's
  // threads share the work, which the calling thread's CPU time would not show.
  benchmark::RegisterBenchmark(("ConcurrentFill/AddEntryConcurrent" + set).c_str(), &ConcurrentFill)
      ->ArgNames({"keys", "threads"})
      ->ArgsProduct({{1000000, 10000000}, {1, 2, 4, 8, 15}})
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
KERNLIB_ISA_END
