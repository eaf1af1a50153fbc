/*
 * Adds keys to a chained hash table, rebuilds it at another size and disposes of it; values, keys,
 * links and bucket heads share one allocation. AddIfAbsent looks the key up, calls ResizeStorage
 * when no index is left, and then links the key in. The rebuild relinks the old entries through
 * the same LinkNewEntry, so entry numbers and pointers taken before a resize must not be used
 * after it.
 */
#include "kernlib/runtime/UnsafeHashTable.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kStorageAlignment = 64;
constexpr int32_t kHeaderAlignment = 8;
constexpr int64_t kMaximumBucketCount = int64_t(1) << 30;

// Rounds up to a power of two: 5 gives 8 and 8 stays 8, because the leading zeros are counted on n
// - 1. Values up to 1 return early, as __builtin_clzll(0) is undefined.
int64_t NextPowerOfTwo(int64_t n) {
  return n <= 1 ? 1 : int64_t(1) << (64 - __builtin_clzll(uint64_t(n - 1)));
}

// The 12 is an 8-byte key plus a 4-byte link. Four entries with 4-byte values and 8 buckets take 4
// * 16 + 32 = 96 bytes.
int64_t StorageBytes(int64_t capacity, int64_t valueSize, int64_t bucketCount) {
  return capacity * (valueSize + 12) + bucketCount * 4;
}

// The size is recomputed from the table's fields, so capacity, value size and bucket count must
// still describe this block.
void FreeStorage(const UnsafeHashTable& table) {
  AllocatorRef::Reallocate(
      table.values, 1, 0, table.allocator.index, table.allocator.version, BackingAllocator::kNone,
      StorageBytes(table.capacity, table.valueSize, table.bucketCount), kStorageAlignment);
}

// Links a new entry for `key` into its chain; the caller has made room.
int32_t LinkNewEntry(UnsafeHashTable* table, uint64_t key) {
  int32_t e;
  if (table->firstFree >= 0) {
    // Freed entries are chained through the next array, so the list head has to advance before the
    // link of `e` is overwritten below.
    e = table->firstFree;
    table->firstFree = table->NextAt(e);
  } else {
    e = table->allocated++;
  }
  uint8_t* head = table->buckets + 4 * int64_t(table->BucketOf(key));
  UnsafeHashTable::StoreUnaligned<uint64_t>(table->keys + 8 * int64_t(e), key);
  // The old head becomes the new entry's link before the head is replaced; in an empty bucket this
  // copies the -1 that ends the chain.
  UnsafeHashTable::StoreUnaligned<int32_t>(table->next + 4 * int64_t(e),
                                           UnsafeHashTable::LoadUnaligned<int32_t>(head));
  UnsafeHashTable::StoreUnaligned<int32_t>(head, e);
  table->count += 1;
  return e;
}

bool HasRoom(const UnsafeHashTable* table) {
  return table->allocated < table->capacity || table->firstFree >= 0;
}

}  // namespace

int32_t UnsafeHashTable::AddIfAbsent(UnsafeHashTable* table, const uint64_t* key) {
  if (Find(table, *key) >= 0) return -1;
  if (!HasRoom(table)) {
    // 64-bit sizes, so no capacity the engine may have set can overflow.
    if (table->capacity >= kMaximumCapacity) return -1;
    const int32_t log2Growth = table->log2MinimumGrowth < 30 ? table->log2MinimumGrowth : 30;
    const int64_t growth = int64_t(1) << log2Growth;
    // With capacity 8 and a log2 growth of 0, wanted is 9, which rounds up to 16 entries and 32
    // buckets.
    int64_t wanted = int64_t(table->capacity) + growth;
    if (wanted < table->count) wanted = table->count;
    int64_t capacity = NextPowerOfTwo(wanted);
    if (capacity > kMaximumCapacity) capacity = kMaximumCapacity;
    if (capacity < table->count) capacity = table->count;
    const int64_t bucketCount = NextPowerOfTwo(2 * capacity);
    if (capacity != table->capacity || bucketCount != table->bucketCount) {
      ResizeStorage(table, int32_t(capacity), int32_t(bucketCount));
    }
    // ResizeStorage reports no failure, so a refused allocation shows only as a table that is
    // still full.
    if (!HasRoom(table)) return -1;
  }
  return LinkNewEntry(table, *key);
}

void UnsafeHashTable::ResizeStorage(UnsafeHashTable* table, int32_t newCapacity,
                                    int32_t bucketCount) {
  const int64_t capacity = newCapacity > table->count ? newCapacity : table->count;
  int64_t buckets = NextPowerOfTwo(bucketCount);
  if (buckets > kMaximumBucketCount) buckets = kMaximumBucketCount;
  uint8_t* block = static_cast<uint8_t*>(AllocatorRef::Reallocate(
      nullptr, 0, 1, table->allocator.index, table->allocator.version, BackingAllocator::kNone,
      StorageBytes(capacity, table->valueSize, buckets), kStorageAlignment));
  if (block == nullptr) return;

  // The copied header keeps the old pointers and sizes, which the walk and FreeStorage need once
  // the fields are overwritten.
  const UnsafeHashTable old = *table;
  table->values = block;
  table->keys = block + capacity * table->valueSize;
  table->next = table->keys + capacity * 8;
  table->buckets = table->next + capacity * 4;
  // Bytes of 0xFF make each link and bucket head -1, which IsEntry rejects. One fill covers both
  // arrays because buckets start where next ends.
  __builtin_memset(table->next, 0xFF, size_t(capacity * 4 + buckets * 4));
  table->count = 0;
  table->allocated = 0;
  table->firstFree = -1;
  table->capacity = int32_t(capacity);
  table->bucketCount = int32_t(buckets);

  if (old.values == nullptr) return;
  for (int32_t bucket = 0; bucket < old.bucketCount; ++bucket) {
    for (int32_t e = old.BucketHead(bucket); old.IsEntry(e); e = old.NextAt(e)) {
      const uint64_t key = old.KeyAt(e);
      // A chain longer than the count (or a repeated key) is the engine's
      // fault; it must not make us write past the new storage.
      if (!HasRoom(table) || Find(table, key) >= 0) continue;
      const int32_t moved = LinkNewEntry(table, key);
      __builtin_memcpy(table->ValueAt(moved), old.ValueAt(e), size_t(old.valueSize));
    }
  }
  FreeStorage(old);
}

void HashTableFreeJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  UnsafeHashTable* table = static_cast<HashTableFreeJobData*>(jobData)->table;
  if (table == nullptr) {
    DraskAbort("System.InvalidOperationException",
               "Hash based container has yet to be created or has been destroyed!");
  }
  // Copied out first because the handle lives in the header, which is itself given back last.
  const AllocatorRef allocator = table->allocator;
  if (table->values != nullptr) FreeStorage(*table);
  table->bucketCount = 0;
  table->values = nullptr;
  table->keys = nullptr;
  table->next = nullptr;
  table->buckets = nullptr;
  table->count = 0;
  AllocatorRef::Reallocate(table, 1, 0, allocator.index, allocator.version, BackingAllocator::kNone,
                           sizeof(UnsafeHashTable), kHeaderAlignment);
}
KERNLIB_KERNEL_ENTRY(HashTableFreeJob)

KERNLIB_ISA_END
