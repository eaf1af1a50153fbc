// Both tables driven by random adds, removes, lookups, growth and clears
// against std::unordered_map, with the whole table checked after every step.
#include <cstring>
#include <random>
#include <unordered_map>

#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

// Each test draws a key and an operation from a seeded generator, applies the operation to both
// the table and a map, and then has an ExpectMatchesModel overload walk the table's chains and
// compare. The operations run one after another on the test's own thread; the concurrent add only
// receives varying thread indices, so no races are exercised here. Assertions inside the helpers
// leave just the helper, so each loop also tests HasFatalFailure before its next step.
KERNLIB_ISA_BEGIN
namespace {

using Table = UnsafeConcurrentHashTable;

constexpr int kSteps = 3000;

// Mostly a small pool, so keys meet again and chains collide; now and then
// any 64-bit value.
uint64_t RandomKey(std::mt19937_64& random) {
  // About three draws in four fall in 0 to 299, so zero is an ordinary key here.
  return random() % 4 == 0 ? random() : random() % 300;
}

using KERNLIB_SUITE(HashTableModel) = KernelTest;

struct SingleThreadedCase {
  int32_t valueSize;
  uint8_t log2MinimumGrowth;
  uint64_t seed;
};

// Equal sizes and finding each chained key in the model do not rule out one key stored twice. The
// Find check does, since Find can return only one of the two entries.
void ExpectMatchesModel(const UnsafeHashTable* table,
                        const std::unordered_map<uint64_t, uint32_t>& model, uint32_t valueMask) {
  ASSERT_EQ(table->count, int32_t(model.size()));
  const auto entries = ChainedEntries(table);
  ASSERT_EQ(entries.size(), model.size());
  for (const auto& [entry, key] : entries) {
    // ChainedEntries reports a cycle as entry -1 and a wrong bucket as -2, so this must precede
    // the use of the entry as an index.
    ASSERT_GE(entry, 0) << "a chain loops or leaves its bucket";
    const auto found = model.find(key);
    ASSERT_NE(found, model.end()) << key;
    // With three-byte values the copy leaves the fourth byte zero; with twelve-byte values only
    // the first four are compared.
    uint32_t value = 0;
    std::memcpy(&value, table->ValueAt(entry), size_t(table->valueSize < 4 ? table->valueSize : 4));
    ASSERT_EQ(value & valueMask, found->second);
    ASSERT_EQ(UnsafeHashTable::Find(table, key), entry);
  }
  int32_t freeEntries = 0;
  for (int32_t e = table->firstFree; table->IsEntry(e); e = table->NextAt(e)) ++freeEntries;
  // Every entry handed out so far is either in use or on the free chain, so a removal that loses
  // one shows up here.
  ASSERT_EQ(freeEntries + table->count, table->allocated);
  ASSERT_LE(table->allocated, table->capacity);
  if (table->capacity > 0) {
    ASSERT_EQ(table->capacity & (table->capacity - 1), 0);
    ASSERT_EQ(table->bucketCount, 2 * table->capacity);
  }
}

TEST_F(KERNLIB_SUITE(HashTableModel), SingleThreadedTableFollowsTheModel) {
  const SingleThreadedCase cases[] = {{4, 0, 1}, {4, 4, 2}, {3, 2, 3}, {12, 1, 4}};
  for (const SingleThreadedCase& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937_64 random(c.seed);
    // Shifting a 32-bit one by 32 would be undefined, hence the separate case from four bytes up.
    // Three bytes give 0xFFFFFF.
    const uint32_t valueMask = c.valueSize >= 4 ? ~0u : (1u << (8 * c.valueSize)) - 1;
    UnsafeHashTable* table = CreateHashTable(c.valueSize, c.log2MinimumGrowth);
    std::unordered_map<uint64_t, uint32_t> model;
    for (int step = 0; step < kSteps; ++step) {
      const uint64_t key = RandomKey(random);
      const int op = int(random() % 100);
      if (op < 55) {
        const int32_t e = UnsafeHashTable::AddIfAbsent(table, &key);
        if (model.count(key) != 0) {
          ASSERT_EQ(e, -1);
        } else {
          ASSERT_GE(e, 0);
          // The product wraps modulo 2^32, and the odd factor keeps the values of different steps
          // distinct.
          const uint32_t value = uint32_t(step) * 2654435761u;
          // Must be as large as the biggest valueSize in the cases, because that many bytes are
          // copied from it.
          uint8_t bytes[12] = {};
          std::memcpy(bytes, &value, 4);
          std::memcpy(table->ValueAt(e), bytes, size_t(c.valueSize));
          model[key] = value & valueMask;
        }
      } else if (op < 75) {
        ASSERT_EQ(UnsafeHashTable::Find(table, key) >= 0, model.count(key) != 0);
      } else if (op < 98) {
        ASSERT_EQ(EngineRemove(table, key), model.erase(key) != 0);
      } else {
        EngineClear(table);
        model.clear();
      }
      ExpectMatchesModel(table, model, valueMask);
      if (HasFatalFailure()) return;
    }
    FreeHashTable(table);
  }
}

struct Pair {
  int32_t first;
  int32_t second;
  bool operator==(const Pair& other) const {
    return first == other.first && second == other.second;
  }
};

// Both maps hold the same keys and must be changed together.
struct ConcurrentModel {
  std::unordered_map<uint64_t, Pair> values;
  // Entries of the concurrent table never move.
  std::unordered_map<uint64_t, int32_t> entries;
};

void ExpectMatchesModel(UnsafeConcurrentHashTable* table, int32_t threads,
                        const ConcurrentModel& model) {
  const auto chained = ChainedEntries<GoldenKey64>(table);
  ASSERT_EQ(chained.size(), model.values.size());
  for (const auto& [entry, key] : chained) {
    ASSERT_GE(entry, 0) << "a chain loops or leaves its bucket";
    const auto found = model.values.find(key);
    ASSERT_NE(found, model.values.end()) << key;
    Pair value;
    std::memcpy(&value, table->ValueAt(entry, 8), 8);
    ASSERT_EQ(value, found->second);
    // Compares with the entry recorded at the add, so a resize that renumbered entries would fail.
    ASSERT_EQ(entry, model.entries.at(key));
  }
  ASSERT_TRUE(EntriesPartitionTheTable<GoldenKey64>(table, threads));
}

TEST_F(KERNLIB_SUITE(HashTableModel), ConcurrentTableFollowsTheModel) {
  constexpr int32_t kThreads = 4;
  host.SetThreadIndexCount(kThreads);
  for (uint64_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    ConcurrentTableRecord record(kThreads);
    Table* table = record.table();
    ConcurrentModel model;
    for (int step = 0; step < kSteps; ++step) {
      const uint64_t key = RandomKey(random);
      const Pair value = {step, int32_t(key)};
      const bool present = model.values.count(key) != 0;
      const int op = int(random() % 100);
      if (op < 30) {
        // Unlike the concurrent add below, this one must succeed for every absent key, even when
        // the table is full or has no storage yet.
        const bool added = Table::AddEntry<GoldenKey64, 8>(
            table, key, &value, false, kEngineAllocator.index, kEngineAllocator.version);
        ASSERT_EQ(added, !present);
        if (added) {
          model.values[key] = value;
          model.entries[key] = Table::Find<GoldenKey64>(table, key);
        }
      } else if (op < 55) {
        const int32_t thread = int32_t(random() % kThreads);
        ConcurrentTableStorage storage(table);
        const bool added = Table::AddEntryConcurrent<GoldenKey64, 8>(storage, key, &value, thread);
        if (present) {
          ASSERT_FALSE(added);
        } else if (added) {
          model.values[key] = value;
          model.entries[key] = Table::Find<GoldenKey64>(table, key);
        } else {
          // Refused only when no entry is left anywhere.
          ASSERT_GE(table->allocated, table->capacity);
          for (const auto& chain : FreeChains(table, kThreads)) ASSERT_TRUE(chain.empty());
        }
      } else if (op < 70) {
        // The model is indexed only for a present key, as operator[] would otherwise insert one.
        ASSERT_EQ(Table::Find<GoldenKey64>(table, key), present ? model.entries[key] : -1);
      } else if (op < 90) {
        // Adds refuse duplicates, so either flag value must remove exactly one entry.
        const bool removeAll = random() % 2 == 0;
        ASSERT_EQ(Table::Remove<GoldenKey64>(table, key, removeAll), present ? 1 : 0);
        model.values.erase(key);
        model.entries.erase(key);
      } else if (op < 99) {
        // Now and then a few more entries, always other buckets.
        const int32_t capacity = table->capacity + int32_t(random() % 3 == 0 ? random() % 20 : 0);
        // Yields 1 to 2 * capacity + 1, so capacity 20 gives 1 to 41. The added one in the divisor
        // avoids a modulo by zero at capacity 0.
        const int64_t buckets = 1 + int64_t(random() % uint64_t(2 * capacity + 1));
        Table::ResizeStorage<GoldenKey64, 8>(table, capacity, buckets, kEngineAllocator.index,
                                             kEngineAllocator.version);
      } else {
        record.Clear();
        model = {};
      }
      ExpectMatchesModel(table, kThreads, model);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
KERNLIB_ISA_END
