/*
 * Three separate kernels over the caller's lists and hash tables: one collects the ids of items
 * that reference given values, one gives 64-bit keys slots shared by two parallel record lists,
 * and one gives 32-bit keys 16-bit ids with a record behind each. The two that assign numbers look
 * a key up first and add it to the map as soon as it gets one, so a repeat later in the same call
 * finds the entry just added.
 */
#include "kernlib/rendering/KeyRegistries.h"

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/LodRecords.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

using Table = UnsafeConcurrentHashTable;

constexpr uint16_t kNoShortId = 0xFFFF;
constexpr int32_t kItemListCapacity = 32;

// Sets the length only once the capacity covers it, so a list that could not grow keeps its old
// length. Added records are not initialised here.
template <int ItemSize, int ItemAlignment>
void SetRecordCount(UnsafeArrayList* list, int32_t count) {
  if (list->capacity < count) {
    UnsafeArrayList::ChangeCapacity<ItemSize, ItemAlignment>(list, &list->allocator, UnsafeArrayList::PowerOfTwoCapacity(count));
  }
  if (list->capacity >= count) list->length = count;
}

bool Contains(const uint64_t* values, int32_t count, uint64_t value) {
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] == value) return true;
  }
  return false;
}

// Takes an id, makes the record list reach it, fills the record and only then enters the key in
// the map. When the list cannot grow it returns kNoShortId before the map is touched, so the key
// stays unregistered.
int32_t NewShortId(ShortIdRegistry* registry, uint32_t key, int32_t value) {
  const int32_t id = IndexAllocator::Take(&registry->ids);
  UnsafeArrayList* records = registry->records;
  if (records->capacity < id + 1) {
    UnsafeArrayList::ChangeCapacity<sizeof(ShortIdRecord), 8>(records, &records->allocator, UnsafeArrayList::PowerOfTwoCapacity(id + 1));
    if (records->capacity < id + 1) return kNoShortId;
  }
  // Read after the growth above, which may have moved the storage.
  ShortIdRecord* all = records->Items<ShortIdRecord>();
  if (records->length < id + 1) {
    // An id can lie more than one past the end: with length 3 and id 5, records 3 to 5 are zeroed,
    // so 3 and 4 read as inactive.
    __builtin_memset(all + records->length, 0, size_t(id + 1 - records->length) * sizeof(ShortIdRecord));
    records->length = id + 1;
  }
  ShortIdRecord& record = all[id];
  __builtin_memset(&record, 0, sizeof(record));
  record.key = key;
  record.value = value;
  record.active = 1;
  // Must be set before the call below, which allocates the item storage from it.
  record.items.allocator = kLongLivedAllocator;
  UnsafeArrayList::ChangeCapacity<2, 2>(&record.items, &record.items.allocator, kItemListCapacity);
  const uint16_t id16 = uint16_t(id);
  const AllocatorRef allocator = registry->idOfKeyAllocator;
  Table::AddEntry<MaskedKeyU32, 2>(registry->idOfKey, key, &id16, false, allocator.index, allocator.version);
  return id;
}

}  // namespace

void CollectReferencingIds(const UnsafeArrayList* references, const UnsafeArrayList* items,
                           const uint64_t* const* ids, UnsafeArrayList* output) {
  const auto* referenced = references->Items<const uint64_t>();
  if (references->length <= 0) return;
  const auto* records = items->Items<const MaterialListRecord>();
  for (int32_t k = 0; k < items->length; ++k) {
    int32_t count = 0;
    const uint64_t* values = records[k].Ids(&count);
    for (int32_t v = 0; v < count; ++v) {
      if (!Contains(referenced, references->length, values[v])) continue;
      UnsafeArrayList::Append<8, 8>(output, &(*ids)[k]);
      // One match is enough; going on would append the same id once per matching value.
      break;
    }
  }
}
KERNLIB_KERNEL_ENTRY(CollectReferencingIds)

int32_t AssignKeySlots(const UnsafeArrayList* keyLists, UnsafeArrayList* groupRecords, UnsafeArrayList* cameraRecords,
                       const UnsafeConcurrentHashTableRef* map, UnsafeArrayList* freeSlots, int32_t* slots) {
  const int32_t oldCount = groupRecords->length;
  const int32_t oldFree = freeSlots->length;
  const int32_t* free = freeSlots->Items<const int32_t>();
  const auto* groupRecordsBefore = groupRecords->Items<const LodGroupRecord>();
  // A slot handed out by this call: past the old records, or taken from the
  // end of the free list.
  const auto takenNow = [&](int32_t slot, int32_t freeLeft) {
    // For example, with 4 old records and free list {1}, two new keys get slots 1 and 4. A repeat
    // of either is recognised here, 4 by its size and 1 by the popped part of the free list.
    if (slot >= oldCount) return true;
    for (int32_t f = freeLeft; f < oldFree; ++f) {
      if (free[f] == slot) return true;
    }
    return false;
  };
  int32_t count = oldCount;
  int32_t freeLeft = oldFree;
  int32_t sum = 0;
  int32_t out = 0;
  const auto* lists = keyLists->Items<const UnsafeArrayList>();
  for (int32_t l = 0; l < keyLists->length; ++l) {
    const auto* keys = lists[l].Items<const uint64_t>();
    for (int32_t k = 0; k < lists[l].length; ++k) {
      const int32_t entry = Table::Find<GoldenKey64>(map->table, keys[k]);
      int32_t slot;
      if (entry >= 0) {
        __builtin_memcpy(&slot, map->table->ValueAt(entry, 4), 4);
        // Slots taken in this call have no earlier record of their key, so they add nothing to the
        // sum. A key held before the call adds its sum each time it is listed.
        if (slot >= 0 && !takenNow(slot, freeLeft)) {
          sum += groupRecordsBefore[slot].rendererSum;
        }
      } else {
        slot = freeLeft > 0 ? free[--freeLeft] : count++;
        Table::AddEntry<GoldenKey64, 4>(map->table, keys[k], &slot, true, map->allocator.index,
                                        map->allocator.version);
      }
      slots[out++] = slot;
    }
  }
  // The pops only moved freeLeft, which left the popped entries in place for takenNow to search.
  freeSlots->length = freeLeft;
  // Resizing waits until the loop is done, because growth may move the records that
  // groupRecordsBefore points to.
  SetRecordCount<sizeof(LodGroupRecord), 4>(groupRecords, count);
  SetRecordCount<sizeof(LodCameraRecord), 4>(cameraRecords, count);
  return sum;
}
KERNLIB_KERNEL_ENTRY(AssignKeySlots)

void AssignShortIds(ShortIdRegistry* registry, const UnsafeArrayList* requests, ShortIdAssignment* assignments,
                    uint64_t* mask) {
  const auto* inputs = requests->Items<const ShortIdRequest>();
  uint64_t bits = 0;
  for (int32_t r = 0; r < requests->length; ++r) {
    const ShortIdRequest& request = inputs[r];
    const int32_t entry = Table::Find<MaskedKeyU32>(registry->idOfKey, request.key);
    uint16_t id = kNoShortId;
    if (entry >= 0) __builtin_memcpy(&id, registry->idOfKey->ValueAt(entry, 2), 2);
    if (id == kNoShortId) id = uint16_t(NewShortId(registry, request.key, request.value));
    ShortIdAssignment& assignment = assignments[r];
    __builtin_memcpy(assignment.carried, request.carried, sizeof(request.carried));
    assignment.id = id;
    assignment.zero = 0;
    // This is the request's own value; the record of a key already registered keeps the value it
    // was first given.
    assignment.value = request.value;
    // Ids 64 apart share a bit: 3 and 67 both set bit 3, so a set bit narrows the ids down but
    // does not name one.
    bits |= uint64_t(1) << (id & 63);
  }
  *mask = bits;
}
KERNLIB_KERNEL_ENTRY(AssignShortIds)

KERNLIB_ISA_END
