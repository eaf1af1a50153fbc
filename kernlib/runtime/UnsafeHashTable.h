#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The engine's single-threaded table of 64-bit keys (golden bucket rule).
// One storage block holds, without gaps: values (capacity x value size),
// keys (capacity x 8), next (capacity x 4), buckets (bucket count x 4). With
// an odd value size the arrays are not naturally aligned, so every access
// goes through the helpers below. Chains end at an index that is negative or
// not below the capacity.
struct UnsafeHashTable {
  uint8_t* values;
  uint8_t* keys;
  uint8_t* next;
  uint8_t* buckets;
  int32_t count;
  int32_t capacity;
  uint8_t log2MinimumGrowth;
  uint8_t unread[3];
  int32_t bucketCount;
  int32_t allocated;
  int32_t firstFree;
  int32_t valueSize;
  AllocatorRef allocator;

  // A table this large no longer grows.
  static constexpr int32_t kMaximumCapacity = 0x20000000;

  // The index of a new entry for `*key`, whose value the caller then writes;
  // -1 when the key is present or the table cannot grow.
  static int32_t AddIfAbsent(UnsafeHashTable* table, const uint64_t* key);

  // Moves the entries, renumbered in bucket and chain order, into new
  // storage of `newCapacity` entries and `bucketCount` buckets. A request
  // too small for the entries (or not a power of two of buckets) is raised
  // to fit; a refused allocation leaves the table as it was.
  static void ResizeStorage(UnsafeHashTable* table, int32_t newCapacity, int32_t bucketCount);

  // The entry holding `key`, or -1.
  static int32_t Find(const UnsafeHashTable* table, uint64_t key);

  uint8_t* ValueAt(int32_t entry) const { return values + int64_t(entry) * valueSize; }
  uint64_t KeyAt(int32_t entry) const { return LoadUnaligned<uint64_t>(keys + 8 * int64_t(entry)); }
  int32_t NextAt(int32_t entry) const { return LoadUnaligned<int32_t>(next + 4 * int64_t(entry)); }
  int32_t BucketHead(int32_t bucket) const {
    return LoadUnaligned<int32_t>(buckets + 4 * int64_t(bucket));
  }
  uint32_t BucketOf(uint64_t key) const {
    return GoldenKey64::Hash(key) & uint32_t(bucketCount - 1);
  }
  bool IsEntry(int32_t index) const { return index >= 0 && index < capacity; }

  template <typename T>
  static T LoadUnaligned(const uint8_t* at) {
    T value;
    __builtin_memcpy(&value, at, sizeof(T));
    return value;
  }
  template <typename T>
  static void StoreUnaligned(uint8_t* at, T value) {
    __builtin_memcpy(at, &value, sizeof(T));
  }
};
static_assert(sizeof(UnsafeHashTable) == 64, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, count) == 32, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, log2MinimumGrowth) == 40, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, bucketCount) == 44, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, allocated) == 48, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, firstFree) == 52, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, valueSize) == 56, "UnsafeHashTable layout");
static_assert(offsetof(UnsafeHashTable, allocator) == 60, "UnsafeHashTable layout");

inline int32_t UnsafeHashTable::Find(const UnsafeHashTable* table, uint64_t key) {
  if (table->allocated <= 0 || table->bucketCount <= 0) return -1;
  for (int32_t e = table->BucketHead(int32_t(table->BucketOf(key))); table->IsEntry(e);
       e = table->NextAt(e)) {
    if (table->KeyAt(e) == key) return e;
  }
  return -1;
}

struct HashTableFreeJobData {
  UnsafeHashTable* table;
};

// Disposes of a table's storage and its 64-byte header (single job).
void HashTableFreeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                      int32_t jobIndex);

KERNLIB_ISA_END
