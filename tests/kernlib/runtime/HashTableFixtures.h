#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// What the engine does with these tables outside the library: create them,
// remove entries from and clear the single-threaded table, dispose of a
// concurrent table. Also the checks that tie a table's chains together.

// The engine's allocator for long-lived containers.
constexpr AllocatorRef kEngineAllocator = {4, 0};

// A single-threaded table as the engine creates it: a 64-byte header from
// the table's allocator, no storage yet.
inline UnsafeHashTable* CreateHashTable(int32_t valueSize, uint8_t log2MinimumGrowth,
                                        AllocatorRef allocator = kEngineAllocator) {
  auto* table = static_cast<UnsafeHashTable*>(
      AllocatorRef::Reallocate(nullptr, 0, 1, allocator.index, allocator.version,
                               BackingAllocator::kNone, sizeof(UnsafeHashTable), 8));
  std::memset(table, 0, sizeof(UnsafeHashTable));
  table->firstFree = -1;
  table->valueSize = valueSize;
  table->log2MinimumGrowth = log2MinimumGrowth;
  table->allocator = allocator;
  return table;
}

inline void FreeHashTable(UnsafeHashTable* table) {
  HashTableFreeJobData job = {table};
  HashTableFreeJob(&job, nullptr, nullptr, nullptr, 0);
}

// The engine's removal: unlink the entry and push it onto the free chain.
inline bool EngineRemove(UnsafeHashTable* table, uint64_t key) {
  if (table->allocated <= 0) return false;
  uint8_t* link = table->buckets + 4 * int64_t(table->BucketOf(key));
  for (int32_t e = UnsafeHashTable::LoadUnaligned<int32_t>(link); table->IsEntry(e);
       e = UnsafeHashTable::LoadUnaligned<int32_t>(link)) {
    uint8_t* following = table->next + 4 * int64_t(e);
    if (table->KeyAt(e) == key) {
      UnsafeHashTable::StoreUnaligned<int32_t>(link, table->NextAt(e));
      UnsafeHashTable::StoreUnaligned<int32_t>(following, table->firstFree);
      table->firstFree = e;
      table->count -= 1;
      return true;
    }
    link = following;
  }
  return false;
}

// The engine's clear: storage kept, every entry dropped.
inline void EngineClear(UnsafeHashTable* table) {
  if (table->buckets != nullptr) std::memset(table->buckets, 0xFF, size_t(table->bucketCount) * 4);
  table->count = 0;
  table->allocated = 0;
  table->firstFree = -1;
}

// Entry -> key of every entry reachable from the buckets; each must sit in
// the bucket its key hashes to, and appear once.
inline std::map<int32_t, uint64_t> ChainedEntries(const UnsafeHashTable* table) {
  std::map<int32_t, uint64_t> entries;
  for (int32_t b = 0; b < table->bucketCount && table->buckets != nullptr; ++b) {
    for (int32_t e = table->BucketHead(b); table->IsEntry(e); e = table->NextAt(e)) {
      if (!entries.emplace(e, table->KeyAt(e)).second) return {{-1, 0}};  // a cycle
      if (int32_t(table->BucketOf(table->KeyAt(e))) != b) return {{-2, table->KeyAt(e)}};
    }
  }
  return entries;
}

// A concurrent table as the engine lays it out: header, then one 64-byte
// cell per job thread index, all cells empty.
class ConcurrentTableRecord {
 public:
  explicit ConcurrentTableRecord(int32_t threads)
      : record_(static_cast<uint8_t*>(
            ::operator new(size_t(64) * (threads + 1), std::align_val_t(64)))),
        threads_(threads) {
    std::memset(record_, 0, size_t(64) * (threads + 1));
    for (int32_t t = 0; t < threads; ++t) *table()->Cell(t) = UnsafeConcurrentHashTable::kCellEmpty;
  }
  ~ConcurrentTableRecord() {
    FreeStorage();
    ::operator delete(record_, std::align_val_t(64));
  }
  ConcurrentTableRecord(const ConcurrentTableRecord&) = delete;
  ConcurrentTableRecord& operator=(const ConcurrentTableRecord&) = delete;

  UnsafeConcurrentHashTable* table() {
    return reinterpret_cast<UnsafeConcurrentHashTable*>(record_);
  }
  int32_t threads() const { return threads_; }

  // Storage as the engine creates it: `capacity` entries of `keySize` and
  // `valueSize` bytes, twice as many buckets, nothing allocated yet.
  void Reserve(int32_t capacity, int32_t keySize, int32_t valueSize) {
    FreeStorage();
    const auto roundUp = [](int64_t bytes) { return (bytes + 63) & ~int64_t(63); };
    const int64_t values = roundUp(int64_t(capacity) * valueSize);
    const int64_t keys = roundUp(int64_t(capacity) * keySize);
    const int64_t next = roundUp(int64_t(capacity) * 4);
    const int64_t buckets = roundUp(int64_t(capacity) * 8);
    auto* block = static_cast<uint8_t*>(
        korvo::test::EngineHost::AllocateTracked(values + keys + next + buckets, 64, kEngineAllocator.Word()));
    UnsafeConcurrentHashTable* t = table();
    t->values = block;
    t->keys = block + values;
    t->next = reinterpret_cast<int32_t*>(block + values + keys);
    t->buckets = reinterpret_cast<int32_t*>(block + values + keys + next);
    std::memset(t->next, 0xFF, size_t(next + buckets));
    t->capacity = capacity;
    t->bucketMask = uint32_t(2 * capacity - 1);
    t->allocated = 0;
  }

  // The engine's own add into reserved storage: the next entry from the
  // top, pushed onto its bucket.
  template <typename Rule>
  void Insert(const typename Rule::Key& key, const void* value, int32_t valueSize) {
    UnsafeConcurrentHashTable* t = table();
    const int32_t e = t->allocated++;
    std::memcpy(static_cast<typename Rule::Key*>(t->keys) + e, &key, sizeof(key));
    std::memcpy(t->ValueAt(e, valueSize), value, size_t(valueSize));
    int32_t* head = &t->buckets[Rule::Hash(key) & t->bucketMask];
    t->next[e] = *head;
    *head = e;
  }

  // The engine's disposal of the storage.
  void FreeStorage() {
    UnsafeConcurrentHashTable* t = table();
    if (t->values == nullptr) return;
    korvo::test::EngineHost::ReleaseTracked(t->values, kEngineAllocator.Word());
    std::memset(t, 0, 64);
  }

  // The engine's clear: storage kept, no entry in use, cells empty.
  void Clear() {
    UnsafeConcurrentHashTable* t = table();
    if (t->buckets != nullptr) std::memset(t->buckets, 0xFF, (size_t(t->bucketMask) + 1) * 4);
    t->allocated = 0;
    for (int32_t i = 0; i < threads_; ++i) *t->Cell(i) = UnsafeConcurrentHashTable::kCellEmpty;
  }

 private:
  uint8_t* record_;
  int32_t threads_;
};

// Entry -> key of every chained entry of a concurrent table under `Rule`.
template <typename Rule>
std::map<int32_t, typename Rule::Key> ChainedEntries(const UnsafeConcurrentHashTable* table) {
  std::map<int32_t, typename Rule::Key> entries;
  if (table->buckets == nullptr) return entries;
  const auto* keys = table->Keys<Rule>();
  for (int64_t b = 0; b <= int64_t(table->bucketMask); ++b) {
    for (int32_t e = table->buckets[b]; table->IsEntry(e); e = table->next[e]) {
      if (!entries.emplace(e, keys[e]).second) return {{-1, {}}};
      if ((Rule::Hash(keys[e]) & table->bucketMask) != uint32_t(b)) return {{-2, keys[e]}};
    }
  }
  return entries;
}

// The entries of each thread cell's free chain, in chain order.
inline std::vector<std::vector<int32_t>> FreeChains(UnsafeConcurrentHashTable* table,
                                                    int32_t threads) {
  std::vector<std::vector<int32_t>> chains(threads);
  for (int32_t t = 0; t < threads; ++t) {
    for (int32_t e = *table->Cell(t);
         table->IsEntry(e) && chains[t].size() <= size_t(table->capacity); e = table->next[e]) {
      chains[t].push_back(e);
    }
  }
  return chains;
}

// No entry lost or shared: chained entries, free chains and the untouched top
// [allocated, capacity) together hold every entry exactly once.
template <typename Rule>
bool EntriesPartitionTheTable(UnsafeConcurrentHashTable* table, int32_t threads) {
  std::vector<int> seen(size_t(table->capacity), 0);
  for (const auto& entry : ChainedEntries<Rule>(table)) {
    if (entry.first < 0) return false;
    ++seen[size_t(entry.first)];
  }
  for (const auto& chain : FreeChains(table, threads)) {
    for (int32_t e : chain) ++seen[size_t(e)];
  }
  const int32_t top = table->allocated < table->capacity ? table->allocated : table->capacity;
  for (int32_t e = top; e < table->capacity; ++e) ++seen[size_t(e)];
  for (int count : seen) {
    if (count != 1) return false;
  }
  return true;
}

KERNLIB_ISA_END
