/*
 * Manages the dense slots of the instance store: finding, resetting, appending and removing them.
 * Slots 0 to slotCount - 1 stay in use without gaps because removal moves the last slot into the
 * hole, so a slot number holds only until the next removal while the instance index stays valid.
 * The instanceToSlot map and the instanceIndex array are inverses of each other and must change
 * together. A material list has one owning record at a time, and vacated records are zeroed.
 */
#include "kernlib/rendering/InstanceSlots.h"

#include "kernlib/runtime/AllocationPaths.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeHashTable.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kMinimumMapCapacity = 16;

int32_t* Map(const InstanceDataStore& store) {
  return static_cast<int32_t*>(store.instanceToSlot->pointer);
}

// Calls `visit` with the byte arrays of every entry of the store's registry.
template <typename Visit>
void ForEachExtraByteArrays(const InstanceDataStore& store, Visit visit) {
  const UnsafeHashTable* registry = store.extraByteArrays;
  if (registry == nullptr || registry->allocated <= 0 || registry->buckets == nullptr) return;
  for (int32_t b = 0; b < registry->bucketCount; ++b) {
    for (int32_t e = registry->BucketHead(b); registry->IsEntry(e); e = registry->NextAt(e)) {
      ExtraByteArrays arrays;
      // The copy holds the array pointers, so what the visitor writes through it reaches the real
      // arrays.
      __builtin_memcpy(&arrays, registry->ValueAt(e), sizeof(arrays));
      visit(arrays);
    }
  }
}


// Leaves the source bit as it was; AllocateInstanceSlot writes all five bit sets when that slot is
// used again.
void MoveBit(uint64_t* words, int32_t from, int32_t to) { SetStoreBit(words, to, StoreBit(words, from)); }

}  // namespace

int32_t SlotOfInstance(const InstanceDataStore& store, int32_t instanceIndex) {
  if (instanceIndex < 0 || instanceIndex >= store.instanceToSlot->length) return -1;
  const int32_t slot = Map(store)[instanceIndex];
  return slot >= 0 && slot < *store.slotCount ? slot : -1;
}

// The record still points at the freed buffer afterwards, so a caller must clear or overwrite it
// before it can be freed again. Inline and zeroed records have no list pointer and pass through
// untouched.
void FreeOwnedMaterialList(MaterialListRecord* record) {
  UnsafeArrayList& list = record->list;
  if (record->written == 0 || list.pointer == nullptr || !list.allocator.OwnsBuffer()) return;
  FreeDirect(list.pointer, list.allocator, 8, list.capacity, 3);
}

// The slot's material record must be live or zeroed, as its list is freed here. flag800Count is
// not adjusted although the flags are replaced, so a caller resetting a live slot must account for
// that. The transformDone, extraVisible and engineFlag bits stay too.
void ResetInstanceSlot(InstanceDataStore* store, int32_t slot) {
  FreeOwnedMaterialList(&store->materials[slot]);
  __builtin_memset(&store->materials[slot], 0, sizeof(MaterialListRecord));
  store->meshKey[slot] = 0;
  store->meshLod[slot] = {-1, 0.0f};
  store->firstSubMesh[slot] = 0;
  store->subMeshLimit[slot] = 0;
  __builtin_memset(&store->localBounds[slot], 0, sizeof(InstanceBounds));
  store->renderers[slot] = kDefaultRenderer;
  store->lightingIndex[slot] = -1;
  store->lodGroup[slot] = -1;
  store->lodMask[slot] = 0;
  store->renderState[slot] = 0;
  __builtin_memset(&store->worldBounds[slot], 0, sizeof(InstanceBounds));
  store->engineValue[slot] = -1;
  SetStoreBit(store->flippedWinding, slot, false);
  SetStoreBit(store->active, slot, true);
  ForEachExtraByteArrays(*store, [slot](const ExtraByteArrays& arrays) {
    arrays.first[slot] = 255;
    arrays.second[slot] = 255;
  });
}

int32_t AllocateInstanceSlot(InstanceDataStore* store, int32_t instanceIndex) {
  UnsafeArrayList& map = *store->instanceToSlot;
  if (instanceIndex >= map.length) {
    if (instanceIndex >= map.capacity) {
      UnsafeArrayList::ChangeCapacity<4, 4>(&map, &map.allocator,
                                            UnsafeArrayList::PowerOfTwoCapacity(instanceIndex + 1, kMinimumMapCapacity));
      if (instanceIndex >= map.capacity) return -1;
    }
    // Indexes skipped over must read as unmapped: with length 4 and index 7, entries 4 to 6 become
    // -1 and the length becomes 8.
    for (int32_t i = map.length; i < instanceIndex; ++i) Map(*store)[i] = -1;
    map.length = instanceIndex + 1;
  }
  const int32_t slot = *store->slotCount;
  Map(*store)[instanceIndex] = slot;
  store->instanceIndex[slot] = instanceIndex;
  *store->slotCount = slot + 1;
  // The default renderer flags (0x0285) lack 0x800, so flag800Count needs no change for a new
  // slot.
  ResetInstanceSlot(store, slot);
  store->rendererId[slot] = 0;
  store->handle[slot] = -1;
  SetStoreBit(store->transformDone, slot, false);
  SetStoreBit(store->extraVisible, slot, false);
  SetStoreBit(store->engineFlag, slot, false);
  return slot;
}

void RemoveInstanceSlot(InstanceDataStore* store, int32_t instanceIndex) {
  const int32_t slot = Map(*store)[instanceIndex];
  const int32_t last = *store->slotCount - 1;
  // Has to come before the last slot's renderer record overwrites these flags.
  if ((store->renderers[slot].flags & kFlag800) != 0) *store->flag800Count -= 1;

  FreeOwnedMaterialList(&store->materials[slot]);
  store->materials[slot] = store->materials[last];
  // Ownership of the list has moved to `slot`. Without the clearing, the next reset of slot `last`
  // would free the same buffer again.
  __builtin_memset(&store->materials[last], 0, sizeof(MaterialListRecord));

  store->instanceIndex[slot] = store->instanceIndex[last];
  store->rendererId[slot] = store->rendererId[last];
  store->meshKey[slot] = store->meshKey[last];
  store->meshLod[slot] = store->meshLod[last];
  store->firstSubMesh[slot] = store->firstSubMesh[last];
  store->subMeshLimit[slot] = store->subMeshLimit[last];
  store->localBounds[slot] = store->localBounds[last];
  store->renderers[slot] = store->renderers[last];
  store->lightingIndex[slot] = store->lightingIndex[last];
  store->lodGroup[slot] = store->lodGroup[last];
  store->lodMask[slot] = store->lodMask[last];
  store->renderState[slot] = store->renderState[last];
  store->handle[slot] = store->handle[last];
  store->worldBounds[slot] = store->worldBounds[last];
  store->engineValue[slot] = store->engineValue[last];
  ForEachExtraByteArrays(*store, [slot, last](const ExtraByteArrays& arrays) {
    arrays.first[slot] = arrays.first[last];
    arrays.second[slot] = arrays.second[last];
  });
  uint64_t* const bitSets[] = {store->flippedWinding, store->transformDone, store->extraVisible,
                               store->engineFlag, store->active};
  for (uint64_t* bits : bitSets) MoveBit(bits, last, slot);

  // The order matters when the removed slot is itself the last: this line then maps the removed
  // instance to its old slot, and the next one corrects that to -1. Otherwise, removing slot 2 of
  // 5 maps the instance from slot 4 to slot 2.
  Map(*store)[store->instanceIndex[last]] = slot;
  Map(*store)[instanceIndex] = -1;
  *store->slotCount = last;
}

KERNLIB_ISA_END
