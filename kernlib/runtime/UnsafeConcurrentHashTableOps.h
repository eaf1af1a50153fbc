/*
 * Adds, resizes and removes entries of a chained hash table that keeps values, keys, links and
 * buckets in one block. An add takes a free entry index, writes the key and value there, then
 * makes the index the head of its bucket's chain. The concurrent add does that last step by
 * compare-exchange, while the other operations use plain reads and writes and need the table to
 * themselves. An entry's next word serves either a bucket chain or a free chain, so an entry must
 * leave one before it joins the other.
 */
#pragma once

// The templates of the concurrent table's operations. UnsafeConcurrentHashTable.cpp
// instantiates the instances the runtime's kernels use; a source whose table
// has a key of its own (a key record with its bucket rule) includes this and
// instantiates its own.
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/HostFunctions.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN
namespace concurrent_table {

constexpr int32_t kStorageAlignment = 64;
// The bucket mask is a 32-bit word.
constexpr int64_t kMaximumBucketCount = int64_t(1) << 32;

inline int64_t NextPowerOfTwo(int64_t n) {
  // For 5, n - 1 is 4 with 61 leading zeros, giving 1 << 3 = 8; 8 stays 8. Values up to 1 are
  // split off because counting the leading zeros of 0 is undefined.
  return n <= 1 ? 1 : int64_t(1) << (64 - __builtin_clzll(uint64_t(n - 1)));
}

inline int64_t RoundUp64(int64_t bytes) { return (bytes + 63) & ~int64_t(63); }

struct StorageLayout {
  int64_t valueBytes;
  int64_t keyBytes;
  int64_t nextBytes;
  int64_t bucketBytes;
  int64_t Total() const { return valueBytes + keyBytes + nextBytes + bucketBytes; }
};

// Ten entries with 8-byte values and keys and 32 buckets take 128 + 128 + 64 + 128 = 448 bytes.
// ResizeStorage also uses this to work out the size of the block it frees, so both uses must
// agree.
inline StorageLayout LayoutOf(int64_t capacity, int64_t valueSize, int64_t keySize,
                              int64_t bucketCount) {
  return {RoundUp64(capacity * valueSize), RoundUp64(capacity * keySize), RoundUp64(capacity * 4),
          RoundUp64(bucketCount * 4)};
}

// The value found on failure is dropped, so a caller that retries has to load the word again.
inline bool CompareExchange(int32_t* at, int32_t expected, int32_t desired) {
  return __atomic_compare_exchange_n(at, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

template <typename Key>
void StoreKey(Key* at, const Key& key) {
  // Larger keys are stored by plain assignment, which another thread could see half written.
  if constexpr (sizeof(Key) <= 8) {
    __atomic_store_n(at, key, __ATOMIC_RELAXED);
  } else {
    *at = key;
  }
}

// Puts an entry the thread could not use back onto its own cell.
void GiveBackEntry(ConcurrentTableStorage& storage, int32_t threadIndex, int32_t entry);

}  // namespace concurrent_table

template <typename Rule, int ValueSize>
bool UnsafeConcurrentHashTable::AddEntryConcurrent(ConcurrentTableStorage& storage,
                                                   const typename Rule::Key& key, const void* value,
                                                   int32_t threadIndex) {
  static_assert(sizeof(typename Rule::Key) <= 8, "concurrent adds need keys read atomically");
  using Key = typename Rule::Key;
  // A key already present is turned away before an entry is taken.
  if (storage.Find<Rule>(key) >= 0) return false;
  const int32_t entry = AllocateEntry(storage, threadIndex);
  if (entry < 0) return false;
  storage.holdsEntries = true;
  Key* keys = static_cast<Key*>(storage.keys);
  concurrent_table::StoreKey(&keys[entry], key);
  __builtin_memcpy(storage.values + int64_t(entry) * ValueSize, value, ValueSize);

  // The key and value are published by the release of the head's exchange.
  int32_t* bucket = &storage.buckets[Rule::Hash(key) & storage.bucketMask];
  // An empty bucket has no chain to search. This path does not write the entry's next word, so it
  // relies on AllocateEntry handing out entries whose next is -1.
  if (concurrent_table::CompareExchange(bucket, -1, entry)) return true;
  for (;;) {
    const int32_t head = concurrent_table::Load(bucket);
    concurrent_table::StoreRelaxed(&storage.next[entry], head);
    // Another thread may have linked the same key since the first search. If two threads add 7 and
    // both miss it, the slower one fails its exchange, finds 7 here and returns its entry to its
    // cell.
    for (int32_t e = head; storage.IsEntry(e); e = concurrent_table::LoadRelaxed(&storage.next[e])) {
      if (Rule::Equal(concurrent_table::LoadKey(&keys[e]), key)) {
        concurrent_table::GiveBackEntry(storage, threadIndex, entry);
        return false;
      }
    }
    // Adds only put entries in front, so an unchanged head means the chain just searched is still
    // the whole chain. Otherwise the search starts over from the new head.
    if (concurrent_table::CompareExchange(bucket, head, entry)) return true;
  }
}

template <typename Rule, int ValueSize>
bool UnsafeConcurrentHashTable::AddEntry(UnsafeConcurrentHashTable* table,
                                         const typename Rule::Key& key, const void* value,
                                         bool skipDuplicateTest, uint16_t allocatorIndex,
                                         uint16_t allocatorVersion) {
  using Key = typename Rule::Key;
  // With the test skipped, a key can be stored more than once, and Find then meets the newest
  // first.
  if (!skipDuplicateTest && table->allocated > 0 && Find<Rule>(table, key) >= 0) return false;

  int32_t* own = table->Cell(0);
  // Concurrent refills can leave the counter above the capacity, hence the comparison with >=.
  // They can also leave free entries in other threads' cells, which are used up one at a time
  // before the table grows.
  if (table->allocated >= table->capacity && *own < 0) {
    const int32_t threads = ThreadIndexCount();
    for (int32_t t = 1; t < threads; ++t) {
      int32_t* cell = table->Cell(t);
      const int32_t e = *cell;
      if (e < 0) continue;
      *cell = table->next[e];
      table->next[e] = -1;
      *own = e;
      break;
    }
    if (*own < 0) {
      if (table->capacity >= kMaximumCapacity) return false;
      // Capacities run 1, 2, 4, 8 with twice as many buckets. The limit tested above keeps the
      // doubling within 32 bits.
      const int32_t capacity = table->capacity == 0 ? 1 : 2 * table->capacity;
      ResizeStorage<Rule, ValueSize>(table, capacity, 2 * int64_t(capacity), allocatorIndex,
                                     allocatorVersion);
      // ResizeStorage reports nothing, so an unchanged capacity is how a refusal shows.
      if (table->capacity != capacity) return false;
    }
  }

  int32_t entry;
  if (*own >= 0) {
    entry = *own;
    *own = table->next[entry];
  } else {
    // After a growth the counter sits at the old capacity or below, so this yields an entry inside
    // the new storage.
    entry = table->allocated++;
  }
  static_cast<Key*>(table->keys)[entry] = key;
  __builtin_memcpy(table->ValueAt(entry, ValueSize), value, ValueSize);
  // Looked up only now, since a growth moves the buckets. The cell pointer taken earlier stays
  // valid because cells follow the header, outside the storage block.
  int32_t* bucket = &table->buckets[Rule::Hash(key) & table->bucketMask];
  table->next[entry] = *bucket;
  *bucket = entry;
  return true;
}

template <typename Rule, int ValueSize>
void UnsafeConcurrentHashTable::ResizeStorage(UnsafeConcurrentHashTable* table, int32_t newCapacity,
                                              int64_t bucketsWanted, uint16_t allocatorIndex,
                                              uint16_t allocatorVersion) {
  using Key = typename Rule::Key;
  const int32_t oldCapacity = table->capacity;
  // Entries keep their indexes, so the table never shrinks below them.
  const int64_t capacity = newCapacity > oldCapacity ? newCapacity : oldCapacity;
  if (bucketsWanted > concurrent_table::kMaximumBucketCount) return;
  const int64_t bucketCount = concurrent_table::NextPowerOfTwo(bucketsWanted);
  // Widened first, because a full 32-bit mask plus one would wrap to 0.
  const int64_t oldBucketCount = int64_t(table->bucketMask) + 1;
  if (capacity == oldCapacity && bucketCount == oldBucketCount) return;

  const concurrent_table::StorageLayout layout =
      concurrent_table::LayoutOf(capacity, ValueSize, sizeof(Key), bucketCount);
  uint8_t* block = static_cast<uint8_t*>(AllocatorRef::Reallocate(
      nullptr, 0, 1, allocatorIndex, allocatorVersion, BackingAllocator::kNone, layout.Total(),
      concurrent_table::kStorageAlignment));
  if (block == nullptr) return;
  uint8_t* values = block;
  Key* keys = reinterpret_cast<Key*>(values + layout.valueBytes);
  int32_t* next = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(keys) + layout.keyBytes);
  int32_t* buckets =
      reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(next) + layout.nextBytes);

  const bool hadStorage = table->values != nullptr;
  if (hadStorage && oldCapacity > 0) {
    __builtin_memcpy(values, table->values, size_t(int64_t(oldCapacity) * ValueSize));
    __builtin_memcpy(keys, table->keys, size_t(int64_t(oldCapacity) * sizeof(Key)));
    // Links of free entries are copied too, so the chains headed by the cells stay valid without
    // touching the cells.
    __builtin_memcpy(next, table->next, size_t(int64_t(oldCapacity) * 4));
  }
  const int32_t copied = hadStorage ? oldCapacity : 0;
  // Bytes of 0xFF make each word -1, the end of a chain or an empty bucket.
  __builtin_memset(next + copied, 0xFF, size_t((capacity - copied) * 4));
  __builtin_memset(buckets, 0xFF, size_t(bucketCount * 4));

  const uint32_t mask = uint32_t(bucketCount - 1);
  if (hadStorage && table->buckets != nullptr) {
    for (int64_t b = 0; b < oldBucketCount; ++b) {
      // Walks the old links while the new ones are rewritten. An entry hashing to 13 moves from
      // bucket 5 under mask 7 to bucket 13 under mask 15.
      for (int32_t e = table->buckets[b]; e >= 0 && e < copied; e = table->next[e]) {
        int32_t* head = &buckets[Rule::Hash(keys[e]) & mask];
        next[e] = *head;
        *head = e;
      }
    }
  }
  if (hadStorage) {
    const concurrent_table::StorageLayout old =
        concurrent_table::LayoutOf(oldCapacity, ValueSize, sizeof(Key), oldBucketCount);
    AllocatorRef::Reallocate(table->values, 1, 0, allocatorIndex, allocatorVersion,
                             BackingAllocator::kNone, old.Total(),
                             concurrent_table::kStorageAlignment);
  }
  // A counter that overshot is brought back, or the first new entries would be skipped: growing
  // from 4 to 8 with the counter at 16 continues at entry 4.
  if (table->allocated > oldCapacity) table->allocated = oldCapacity;
  table->values = values;
  table->keys = keys;
  table->next = next;
  table->buckets = buckets;
  table->capacity = int32_t(capacity);
  table->bucketMask = mask;
}

template <typename Rule>
int32_t UnsafeConcurrentHashTable::Remove(UnsafeConcurrentHashTable* table,
                                          const typename Rule::Key& key, bool removeAll) {
  using Key = typename Rule::Key;
  if (table->capacity == 0 || table->buckets == nullptr) return 0;
  const Key* keys = static_cast<const Key*>(table->keys);
  // Points at the word that names the current entry, so a bucket's head and an entry deeper in the
  // chain are unlinked the same way.
  int32_t* link = &table->buckets[Rule::Hash(key) & table->bucketMask];
  int32_t* own = table->Cell(0);
  int32_t removed = 0;
  while (table->IsEntry(*link)) {
    const int32_t e = *link;
    if (!Rule::Equal(keys[e], key)) {
      link = &table->next[e];
      continue;
    }
    *link = table->next[e];
    // The next word now joins the free chain, so the successor had to be stored in the link first.
    // The link stays where it is, as it already names the following entry.
    table->next[e] = *own;
    *own = e;
    ++removed;
    if (!removeAll) break;
  }
  return removed;
}

KERNLIB_ISA_END
