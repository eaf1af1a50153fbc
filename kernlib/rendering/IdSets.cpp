#include "kernlib/rendering/IdSets.h"

#include "kernlib/rendering/RangePieces.h"
#include "kernlib/rendering/SortedSearch.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kFirstCapacity = 16;
constexpr int32_t kStateBits = 7;

bool Holds(const UnsafeConcurrentHashTable* map, uint64_t id) {
  return UnsafeConcurrentHashTable::Find<GoldenKey64>(map, id) >= 0;
}

void AddMissingKeys(void* jobData, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const AddMissingKeysData*>(jobData);
  const UnsafeConcurrentHashSetValue present = 1;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ConcurrentTableStorage missing(data.missing);
    for (int32_t r = begin; r < end; ++r) {
      const ListRange& range = data.ranges[r];
      const auto* ids = static_cast<const uint64_t*>(data.idLists[range.list].pointer) + range.firstElement;
      for (int32_t i = 0; i < range.count; ++i) {
        if (Holds(data.map, ids[i])) continue;
        UnsafeConcurrentHashTable::AddEntryConcurrent<GoldenKey64, 1>(missing, ids[i], &present, data.threadIndex);
      }
    }
  }
}

}  // namespace

void FilterMappedIds(const UnsafeConcurrentHashTable* map, const UnsafeArrayList* ids, AllocatorRef allocator,
                     UnsafeArrayList** filtered) {
  UnsafeArrayList* list = UnsafeArrayList::NewHeader(allocator);
  *filtered = list;
  if (list == nullptr) return;
  UnsafeArrayList::ChangeCapacity<8, 8>(list, &list->allocator, kFirstCapacity);
  const auto* items = static_cast<const uint64_t*>(ids->pointer);
  for (int32_t i = 0; i < ids->length; ++i) {
    if (Holds(map, items[i])) UnsafeArrayList::Append<8, 8>(list, &items[i]);
  }
}

void AddMissingKeysJobA(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  AddMissingKeys(jobData, ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(AddMissingKeysJobA)

void AddMissingKeysJobB(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  AddMissingKeys(jobData, ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(AddMissingKeysJobB)

void ParallelMapAddJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const ParallelMapAddData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ConcurrentTableStorage map(data.map);
    for (int32_t i = begin; i < end; ++i) {
      UnsafeConcurrentHashTable::AddEntryConcurrent<GoldenKey64, 8>(map, data.keys[i], &data.values[i],
                                                                    data.threadIndex);
    }
  }
}
KERNLIB_KERNEL_ENTRY(ParallelMapAddJob)

void SelectSortedIds64Job(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const SelectSortedIds64Data*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    // One word of marks per 64-slot block, whatever range the engine gave.
    ForEachWordPiece(begin, end, [&](int32_t, int32_t first, int32_t last) {
      uint64_t marks = 0;
      for (int32_t s = first; s < last; ++s) {
        if (SortedContains(data.sortedKeys, data.keyCount, data.store.meshKey[s])) marks |= uint64_t(1) << (s - first);
      }
      if (marks != 0) {
        const UnsafeArrayList::SharedRoom room = UnsafeArrayList::ReserveShared(data.output, math::PopCount64(marks));
        int32_t* out = data.output->Items<int32_t>();
        for (int32_t k = 0; k < room.count; ++k, marks &= marks - 1) {
          out[room.first + k] = data.store.instanceIndex[first + math::CountTrailingZeros(marks)];
        }
      }
    });
  }
}
KERNLIB_KERNEL_ENTRY(SelectSortedIds64Job)

int32_t UpdateChangedStates(const UnsafeArrayList* ids, const uint32_t* newStates,
                            const UnsafeConcurrentHashTableRef* map, UnsafeHashTable* changed) {
  UnsafeConcurrentHashTable* table = map->table;
  if (table->allocated <= 0) return ids->length;
  const auto* items = static_cast<const uint64_t*>(ids->pointer);
  for (int32_t i = 0; i < ids->length; ++i) {
    const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(table, items[i]);
    if (entry < 0) continue;
    uint8_t* value = table->ValueAt(entry, 8);
    uint32_t state = 0;
    __builtin_memcpy(&state, value + 4, 4);
    // Only the low three bits decide: a stored 10 and a new 2 count as equal and 10 stays. When
    // they differ, all 32 bits of the new state are stored.
    if ((state & kStateBits) == (newStates[i] & kStateBits)) continue;
    __builtin_memcpy(value + 4, &newStates[i], 4);
    // An id listed twice is compared the second time with the state its first entry stored.
    UnsafeHashTable::AddIfAbsent(changed, &items[i]);
  }
  return ids->length;
}
KERNLIB_KERNEL_ENTRY(FilterMappedIds)
KERNLIB_KERNEL_ENTRY(UpdateChangedStates)

KERNLIB_ISA_END
