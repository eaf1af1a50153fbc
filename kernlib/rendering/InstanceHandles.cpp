/*
 * Creates, retypes and releases renderer instances, keeping four records of each in step: a global
 * instance index, a store slot, the renderer id's entry in the id map, and a handle with its
 * per-type index. Creation acquires them in that order and gives back what it took when a step is
 * refused. Release reads the id and the handle from the slot first, because removing the slot
 * moves the last slot's data into it.
 */
#include "kernlib/rendering/InstanceHandles.h"

#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"

KERNLIB_ISA_BEGIN
namespace {

// Guards the indexing of perType; the -1 that TypeOf gives for a missing entry is refused here
// too.
bool IsHandleType(int32_t type) { return type >= 0 && type < InstanceIndexAllocators::kTypes; }

int32_t TypeOf(const UnsafeArrayList& types, int32_t renderer) {
  const auto* items = static_cast<const int16_t*>(types.pointer);
  // A single entry serves all renderers, so this test precedes the range check: with one type,
  // renderer 7 still reads items[0].
  if (types.length == 1) return items[0];
  return renderer < types.length ? items[renderer] : -1;
}

// Handle 323 splits into type 323 & 63 = 3 and per-type index 323 >> 6 = 5. A negative handle
// means none was assigned, so nothing is freed.
void ReleaseHandle(InstanceIndexAllocators* allocators, int32_t handle) {
  if (handle < 0) return;
  IndexAllocator::Release(&allocators->perType[handle & kHandleTypeMask], handle >> kHandleTypeBits);
}

// Creates the instance of one renderer; -1 when its type is refused, or the
// slot map or the id map could not take it (nothing kept then). The slot
// holds the id from the start, so that a release before any renderer update
// removes this id from the map.
int32_t CreateInstance(InstanceIndexAllocators* allocators, InstanceDataStore* store, uint64_t id,
                       int32_t type, const UnsafeConcurrentHashTableRef& idMap) {
  if (!IsHandleType(type)) return -1;
  const int32_t instanceIndex = IndexAllocator::Take(&allocators->global);
  const int32_t slot = AllocateInstanceSlot(store, instanceIndex);
  if (slot < 0) {
    IndexAllocator::Release(&allocators->global, instanceIndex);
    return -1;
  }
  // A present id, or a map that cannot grow.
  if (!UnsafeConcurrentHashTable::AddEntry<GoldenKey64, 4>(idMap.table, id, &instanceIndex, false,
                                                           idMap.allocator.index, idMap.allocator.version)) {
    // The new slot is the last one, so removing it just undoes the append. The id map is left
    // alone: a present id's entry belongs to another instance.
    RemoveInstanceSlot(store, instanceIndex);
    IndexAllocator::Release(&allocators->global, instanceIndex);
    return -1;
  }
  store->rendererId[slot] = id;
  // Taken after the last refusal, so the early returns above have no per-type index to give back.
  const int32_t perTypeIndex = IndexAllocator::Take(&allocators->perType[type]);
  store->handle[slot] = perTypeIndex << kHandleTypeBits | type;
  return instanceIndex;
}

void ChangeHandleType(InstanceIndexAllocators* allocators, InstanceDataStore* store,
                      int32_t instanceIndex, int32_t type) {
  const int32_t slot = SlotOfInstance(*store, instanceIndex);
  if (slot < 0 || !IsHandleType(type)) return;
  const int32_t handle = store->handle[slot];
  // An instance already of this type keeps its per-type index.
  if (handle >= 0 && (handle & kHandleTypeMask) == type) return;
  ReleaseHandle(allocators, handle);
  const int32_t perTypeIndex = IndexAllocator::Take(&allocators->perType[type]);
  store->handle[slot] = perTypeIndex << kHandleTypeBits | type;
}

}  // namespace

void AssignInstanceHandles(int32_t operation, const UnsafeArrayList* idLists, const UnsafeArrayList* types,
                           InstanceIndexAllocators* allocators, InstanceDataStore* store,
                           UnsafeArrayList* instanceIndexes, const UnsafeConcurrentHashTableRef* idMap) {
  const auto op = AssignOperation(operation);
  if (op != AssignOperation::kCreate && op != AssignOperation::kRetype &&
      op != AssignOperation::kCreateOrRetype) {
    return;
  }
  auto* indexes = static_cast<int32_t*>(instanceIndexes->pointer);
  const auto* lists = static_cast<const UnsafeArrayList*>(idLists->pointer);
  int32_t renderer = 0;
  for (int32_t l = 0; l < idLists->length; ++l) {
    const auto* ids = static_cast<const uint64_t*>(lists[l].pointer);
    // The count runs on across lists: after a first list of 2 ids, element 0 of the second is
    // renderer 2. Ids beyond the length of instanceIndexes are ignored.
    for (int32_t e = 0; e < lists[l].length && renderer < instanceIndexes->length; ++e, ++renderer) {
      const int32_t type = TypeOf(*types, renderer);
      const bool create = op == AssignOperation::kCreate ||
                          (op == AssignOperation::kCreateOrRetype && indexes[renderer] < 0);
      if (create) {
        indexes[renderer] = CreateInstance(allocators, store, ids[e], type, *idMap);
      } else if (indexes[renderer] >= 0) {
        ChangeHandleType(allocators, store, indexes[renderer], type);
      }
    }
  }
}
KERNLIB_KERNEL_ENTRY(AssignInstanceHandles)

void ReleaseInstanceHandles(const Int32List* instanceIndexes, InstanceIndexAllocators* allocators,
                            InstanceDataStore* store, UnsafeConcurrentHashTable* const* idMap) {
  for (int32_t k = 0; k < instanceIndexes->count; ++k) {
    const int32_t instanceIndex = instanceIndexes->items[k];
    const int32_t slot = SlotOfInstance(*store, instanceIndex);
    // An index listed twice is skipped the second time, since the first removal set its map entry
    // to -1.
    if (slot < 0 || store->instanceIndex[slot] != instanceIndex) continue;
    const int32_t handle = store->handle[slot];
    if (*idMap != nullptr) UnsafeConcurrentHashTable::Remove<GoldenKey64>(*idMap, store->rendererId[slot], false);
    RemoveInstanceSlot(store, instanceIndex);
    IndexAllocator::Release(&allocators->global, instanceIndex);
    ReleaseHandle(allocators, handle);
  }
}
KERNLIB_KERNEL_ENTRY(ReleaseInstanceHandles)

KERNLIB_ISA_END
