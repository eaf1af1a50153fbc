/*
 * Two independent parallel jobs translate lists of names entry by entry: one turns renderer ids
 * into instance indexes through the id map, the other turns instance indexes into packed indexes
 * through the slot and its handle. Both write -1 where a step finds nothing, so output positions
 * always match input positions.
 */
#include "kernlib/rendering/InstanceIndexJobs.h"

#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

int32_t PackedIndexOf(const HandlesToGlobalIndicesData& data, int32_t instanceIndex) {
  const int32_t slot = SlotOfInstance(data.store, instanceIndex);
  if (slot < 0) return -1;
  // Handle 323 is index 5 of type 3; if that type's slot has base 100, the packed index is 105.
  return PackedIndexOfHandle(data.store.handle[slot], *data.typeSlots, data.baseOfTypeSlot);
}

}  // namespace

void HandlesToGlobalIndicesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const HandlesToGlobalIndicesData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t k = begin; k < end; ++k) data.packedIndexes[k] = PackedIndexOf(data, data.instanceIndexes[k]);
  }
}
KERNLIB_KERNEL_ENTRY(HandlesToGlobalIndicesJob)

void LookupInstanceIndicesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const LookupInstanceIndicesData*>(jobData);
  const UnsafeConcurrentHashTable& map = *data.idMap;
  // Read once, before any range is taken: an empty map is never searched and every id counts as a
  // miss.
  const bool empty = __atomic_load_n(&map.allocated, __ATOMIC_RELAXED) <= 0;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t r = begin; r < end; ++r) {
      const ListRange& range = data.ranges[r];
      const auto* ids = static_cast<const uint64_t*>(data.idLists[range.list].pointer) + range.firstElement;
      // A record with firstElement 4, firstEntry 10 and count 3 reads ids 4 to 6 and writes
      // entries 10 to 12. Records can run on different threads, so their output entries must not
      // overlap.
      int32_t* out = data.instanceIndexes + range.firstEntry;
      int32_t misses = 0;
      for (int32_t i = 0; i < range.count; ++i) {
        const int32_t entry = empty ? -1 : UnsafeConcurrentHashTable::Find<GoldenKey64>(&map, ids[i]);
        int32_t instanceIndex = -1;
        if (entry >= 0) __builtin_memcpy(&instanceIndex, map.ValueAt(entry, 4), 4);
        out[i] = instanceIndex;
        misses += entry < 0 ? 1 : 0;
      }
      // Misses are summed per record to touch the shared counter at most once for each; a null
      // missCount means no count is wanted.
      if (data.missCount != nullptr && misses > 0) __atomic_fetch_add(data.missCount, misses, __ATOMIC_RELAXED);
    }
  }
}
KERNLIB_KERNEL_ENTRY(LookupInstanceIndicesJob)

KERNLIB_ISA_END
