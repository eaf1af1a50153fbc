#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// The engine's hash table that job threads fill together. The 64-byte header
// is followed by one 64-byte cell per job thread index; each cell heads that
// thread's chain of free entries. One storage block, aligned to 64, holds
// values, keys, next and buckets, each part rounded up to 64 bytes. Entries
// keep their index for the life of the table.
//
// Operations are templates over a bucket rule (HashBucketRules.h) and the
// value size; UnsafeConcurrentHashTable.cpp instantiates the combinations
// the runtime's kernels use, and UnsafeConcurrentHashTableOps.h holds their
// bodies for a table with a key of its own. Only AddEntryConcurrent (with AllocateEntry) may run on
// several threads at once; everything it shares is reached through atomics.
struct ConcurrentTableStorage;
struct UnsafeConcurrentHashTable {
  uint8_t* values;
  void* keys;
  int32_t* next;
  int32_t* buckets;
  int32_t capacity;
  uint32_t bucketMask;
  int32_t allocated;
  uint8_t unread[20];

  // Cell values below 0: no free entry, the owner is refilling, a thread is
  // unlinking the head.
  static constexpr int32_t kCellEmpty = -1;
  static constexpr int32_t kCellRefilling = -2;
  static constexpr int32_t kCellBusy = -3;
  // Entries a refill takes from the top at once.
  static constexpr int32_t kRefillEntries = 16;
  // A table this large no longer grows.
  static constexpr int32_t kMaximumCapacity = 0x3FFFFFFF;

  // Single-threaded add through cell 0, growing by doubling. False when the
  // key is present (unless skipDuplicateTest) or the table cannot grow.
  template <typename Rule, int ValueSize>
  static bool AddEntry(UnsafeConcurrentHashTable* table, const typename Rule::Key& key,
                       const void* value, bool skipDuplicateTest, uint16_t allocatorIndex,
                       uint16_t allocatorVersion);

  // Add from any number of job threads at once, each with its own thread
  // index, through storage read once for a job's many adds. Never grows:
  // false when the key is present or no entry is left.
  template <typename Rule, int ValueSize>
  static bool AddEntryConcurrent(ConcurrentTableStorage& storage, const typename Rule::Key& key,
                                 const void* value, int32_t threadIndex);

  // A free entry for `threadIndex`: from its cell, a refill of 16 from the
  // top, or another thread's cell. -1 when the table is full.
  static int32_t AllocateEntry(ConcurrentTableStorage& storage, int32_t threadIndex);

  // New storage of `newCapacity` entries (never fewer than now) and the
  // smallest power of two of at least `bucketsWanted` buckets, entries
  // keeping their indexes. More buckets than the 32-bit mask can name, or a
  // refused allocation, leave the table as it was.
  template <typename Rule, int ValueSize>
  static void ResizeStorage(UnsafeConcurrentHashTable* table, int32_t newCapacity,
                            int64_t bucketsWanted, uint16_t allocatorIndex,
                            uint16_t allocatorVersion);

  // Unlinks the first entry of `key` (all of them with removeAll) onto cell
  // 0's free chain; the number removed.
  template <typename Rule>
  static int32_t Remove(UnsafeConcurrentHashTable* table, const typename Rule::Key& key,
                        bool removeAll);

  // The entry holding `key`, or -1.
  template <typename Rule>
  static int32_t Find(const UnsafeConcurrentHashTable* table, const typename Rule::Key& key);

  // The free-entry cell of job thread index t.
  int32_t* Cell(int32_t t) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(this) + 64 + 64 * int64_t(t));
  }
  template <typename Rule>
  const typename Rule::Key* Keys() const {
    return static_cast<const typename Rule::Key*>(keys);
  }
  uint8_t* ValueAt(int32_t entry, int32_t valueSize) const {
    return values + int64_t(entry) * valueSize;
  }
  bool IsEntry(int32_t index) const { return index >= 0 && index < capacity; }
};
static_assert(sizeof(UnsafeConcurrentHashTable) == 64, "UnsafeConcurrentHashTable layout");
static_assert(offsetof(UnsafeConcurrentHashTable, capacity) == 32,
              "UnsafeConcurrentHashTable layout");
static_assert(offsetof(UnsafeConcurrentHashTable, bucketMask) == 36,
              "UnsafeConcurrentHashTable layout");
static_assert(offsetof(UnsafeConcurrentHashTable, allocated) == 40,
              "UnsafeConcurrentHashTable layout");

// A concurrent table's storage as its concurrent adds reach it, read from the
// header once: while adds run only the top counter changes, and every refill
// of another thread writes the header line that counter shares, so each add
// that read the header again would miss on it.
struct ConcurrentTableStorage {
  explicit ConcurrentTableStorage(UnsafeConcurrentHashTable* table)
      : table(table),
        values(table->values),
        keys(table->keys),
        next(table->next),
        buckets(table->buckets),
        capacity(table->capacity),
        bucketMask(table->bucketMask) {}

  // The entry holding `key`, or -1.
  template <typename Rule>
  int32_t Find(const typename Rule::Key& key);

  bool IsEntry(int32_t index) const { return index >= 0 && index < capacity; }

  UnsafeConcurrentHashTable* table;
  uint8_t* values;
  void* keys;
  int32_t* next;
  int32_t* buckets;
  int32_t capacity;
  uint32_t bucketMask;
  // Once the top counter was seen above 0 it stays there while adds run.
  bool holdsEntries = false;
};

// A concurrent table as function kernels receive it: the table and the two
// words (an allocator reference) its single-threaded adds grow it through.
struct UnsafeConcurrentHashTableRef {
  UnsafeConcurrentHashTable* table;
  AllocatorRef allocator;
  uint32_t unread;
};
static_assert(sizeof(UnsafeConcurrentHashTableRef) == 16, "engine layout");

// The value of the engine's concurrent hash set.
using UnsafeConcurrentHashSetValue = uint8_t;

// Shared words of the table as the concurrent add reaches them.
namespace concurrent_table {

inline int32_t Load(const int32_t* at) { return __atomic_load_n(at, __ATOMIC_ACQUIRE); }
inline int32_t LoadRelaxed(const int32_t* at) { return __atomic_load_n(at, __ATOMIC_RELAXED); }
inline void StoreRelaxed(int32_t* at, int32_t value) {
  __atomic_store_n(at, value, __ATOMIC_RELAXED);
}

template <typename Key>
inline Key LoadKey(const Key* at) {
  if constexpr (sizeof(Key) <= 8) {
    return __atomic_load_n(at, __ATOMIC_RELAXED);
  } else {
    return *at;
  }
}

// The entry of `key` in the chains of `buckets`, or -1.
template <typename Rule>
int32_t FindInChains(const int32_t* buckets, uint32_t bucketMask, const void* keys,
                     const int32_t* next, int32_t capacity, const typename Rule::Key& key) {
  if (buckets == nullptr) return -1;
  const auto* keyArray = static_cast<const typename Rule::Key*>(keys);
  for (int32_t e = Load(&buckets[Rule::Hash(key) & bucketMask]); e >= 0 && e < capacity;
       e = LoadRelaxed(&next[e])) {
    if (Rule::Equal(LoadKey(&keyArray[e]), key)) return e;
  }
  return -1;
}

}  // namespace concurrent_table

template <typename Rule>
int32_t ConcurrentTableStorage::Find(const typename Rule::Key& key) {
  if (!holdsEntries) holdsEntries = concurrent_table::LoadRelaxed(&table->allocated) > 0;
  if (!holdsEntries) return -1;
  return concurrent_table::FindInChains<Rule>(buckets, bucketMask, keys, next, capacity, key);
}

template <typename Rule>
int32_t UnsafeConcurrentHashTable::Find(const UnsafeConcurrentHashTable* table,
                                        const typename Rule::Key& key) {
  if (concurrent_table::LoadRelaxed(&table->allocated) <= 0) return -1;
  return concurrent_table::FindInChains<Rule>(table->buckets, table->bucketMask, table->keys,
                                              table->next, table->capacity, key);
}

KERNLIB_ISA_END
