/*
 * Finds which renderers are touched by changed meshes and materials, and sorts materials into new
 * lists. The job takes slot ranges until none are left, tests the mesh key and then the material
 * ids of each slot that is not excluded, gathers hits in stack buffers and copies them to two
 * lists shared by the job threads. The classification is a separate call: it filters one id list
 * by the material map, lets an engine function split the survivors in two, then scans a second
 * list for known ids that landed in neither half.
 */
#include "kernlib/rendering/MaterialUpdates.h"

#include "kernlib/rendering/RangePieces.h"
#include "kernlib/rendering/SortedSearch.h"
#include "kernlib/runtime/AllocationPaths.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/IntroSort.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// One collection buffer per output and piece of a range.
constexpr int32_t kAffectedPiece = 128;
constexpr int32_t kScratchCapacity = 16;

bool Contains(const UnsafeHashTable* set, uint64_t key) {
  return set != nullptr && UnsafeHashTable::Find(set, key) >= 0;
}

bool AnyMaterialChanged(const MaterialListRecord& record, const UnsafeHashTable* changed) {
  if (record.written == 0) return false;
  const uint64_t* ids = record.isInline != 0 ? record.inlineIds : static_cast<const uint64_t*>(record.list.pointer);
  int32_t count = record.isInline != 0 ? record.inlineCount : record.materialCount;
  const int32_t held = record.isInline != 0 ? 3 : record.list.capacity;
  // The count is cut to what the storage can hold, so a record that claims 5 inline materials has
  // only its 3 inline ids read.
  if (count > held) count = held;
  for (int32_t k = 0; k < count; ++k) {
    if (Contains(changed, ids[k])) return true;
  }
  return false;
}

// Appends the collected ids to a list that job threads share: one
// reservation, then the copy. Ids past the engine's capacity are left out.
void Publish(UnsafeArrayList* list, const uint64_t* ids, int32_t count) {
  // The reservation gives this caller its own stretch of the list, so threads can copy without a
  // lock. If it grants 10 of 25 items, the first 10 ids are copied.
  const UnsafeArrayList::SharedRoom room = UnsafeArrayList::ReserveShared(list, count);
  if (room.count > 0) __builtin_memcpy(list->Items<uint64_t>() + room.first, ids, size_t(room.count) * 8);
}

// The hits of [begin, end), collected piece by piece: a piece is never
// longer than its buffers.
void FindInRange(const FindAffectedRenderersData& data, int32_t begin, int32_t end) {
  ForEachPiece(begin, end, kAffectedPiece, [&](int32_t first, int32_t last) {
    // Each slot adds to at most one of the two buffers, so 128 entries are enough for a piece. A
    // range [0, 300) runs as [0, 128), [128, 256) and [256, 300), starting from empty buffers each
    // time.
    uint64_t meshHits[kAffectedPiece];
    uint64_t materialHits[kAffectedPiece];
    int32_t meshCount = 0;
    int32_t materialCount = 0;
    for (int32_t slot = first; slot < last; ++slot) {
      const uint64_t id = data.store.rendererId[slot];
      if (SortedContains(data.excludedIds, data.excludedCount, id)) continue;
      // The mesh is tested first and the materials only when it has not changed, so a slot with
      // both changes is listed once, under meshes.
      if (Contains(data.changedMeshes, data.store.meshKey[slot])) {
        meshHits[meshCount++] = id;
      } else if (AnyMaterialChanged(data.store.materials[slot], data.changedMaterials)) {
        materialHits[materialCount++] = id;
      }
    }
    Publish(data.meshHits, meshHits, meshCount);
    Publish(data.materialHits, materialHits, materialCount);
  });
}


// A new list of the caller's allocator: its header and a buffer of
// `capacity` items.
template <int ItemSize>
UnsafeArrayList* NewList(AllocatorRef allocator, int32_t capacity) {
  auto* list = static_cast<UnsafeArrayList*>(AllocateDirect(allocator, 1, sizeof(UnsafeArrayList)).pointer);
  if (list == nullptr) return nullptr;
  // The new header is zeroed before the resize, which must find an empty list and not leftover
  // pointer and length values.
  __builtin_memset(list, 0, sizeof(*list));
  list->allocator = allocator;
  UnsafeArrayList::ChangeCapacity<ItemSize, ItemSize>(list, &list->allocator, capacity);
  return list;
}

// Gives the list `count` items, the ones past its old length zeroed; false
// when it cannot hold them.
template <int ItemSize>
bool MakeRoom(UnsafeArrayList* list, int32_t count) {
  if (list == nullptr) return false;
  if (list->capacity < count) UnsafeArrayList::ChangeCapacity<ItemSize, ItemSize>(list, &list->allocator, UnsafeArrayList::PowerOfTwoCapacity(count));
  if (list->capacity < count) return false;
  // Only the gap is zeroed: growing 8-byte items from length 3 to 10 clears bytes 24 to 79 and
  // keeps the first three.
  if (list->length < count) {
    __builtin_memset(static_cast<uint8_t*>(list->pointer) + int64_t(list->length) * ItemSize, 0,
                     size_t(count - list->length) * ItemSize);
  }
  list->length = count;
  return true;
}

bool IsKnown(const UnsafeConcurrentHashTable* map, uint64_t id) {
  return UnsafeConcurrentHashTable::Find<GoldenKey64>(map, id) >= 0;
}

// Out 3: the known ids of `listB` in neither classified list, found in a
// sorted scratch copy of both.
void CollectUnclassified(const UnsafeConcurrentHashTable* map, const UnsafeArrayList* listB,
                         const UnsafeArrayList* out1, const UnsafeArrayList* out2, UnsafeArrayList* out3) {
  const int32_t n1 = out1 != nullptr ? out1->length : 0;
  const int32_t n2 = out2 != nullptr ? out2->length : 0;
  uint64_t* sorted = nullptr;
  if (n1 + n2 > 0) {
    sorted = static_cast<uint64_t*>(MallocTracked(int64_t(n1 + n2) * 8, 64, kScratchAllocator, 0, 0));
    // Without the scratch copy no id can be ruled out, so out3 stays empty and does not receive
    // ids that may already be classified.
    if (sorted == nullptr) return;
    if (n1 > 0) __builtin_memcpy(sorted, out1->pointer, size_t(n1) * 8);
    if (n2 > 0) __builtin_memcpy(sorted + n1, out2->pointer, size_t(n2) * 8);
    // Sorting a copy leaves the order of both outputs alone, which matters for out1 because
    // outValues matches it by index.
    IntroSortUInt64(sorted, 0, n1 + n2 - 1, IntroSortDepthBudget(n1 + n2));
  }
  const auto* ids = static_cast<const uint64_t*>(listB->pointer);
  for (int32_t k = 0; k < listB->length; ++k) {
    if (IsKnown(map, ids[k]) && !SortedContains(sorted, n1 + n2, ids[k])) {
      UnsafeArrayList::Append<8, 8>(out3, &ids[k]);
    }
  }
  if (sorted != nullptr) FreeTracked(sorted, kScratchAllocator);
}

}  // namespace

void FindAffectedRenderersJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const FindAffectedRenderersData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    FindInRange(data, begin, end);
  }
}
KERNLIB_KERNEL_ENTRY(FindAffectedRenderersJob)

void ClassifyKnownMaterials(const UnsafeConcurrentHashTable* materialMap, const UnsafeArrayList* listA,
                            const UnsafeArrayList* listB, UnsafeArrayList** out1, UnsafeArrayList** out2,
                            UnsafeArrayList** out3, UnsafeArrayList** outValues, AllocatorRef allocator) {
  UnsafeArrayList* known = UnsafeArrayList::NewScratchHeader(8);
  if (known != nullptr) {
    UnsafeArrayList::ChangeCapacity<8, 8>(known, &known->allocator, kScratchCapacity);
    const auto* ids = static_cast<const uint64_t*>(listA->pointer);
    for (int32_t k = 0; k < listA->length; ++k) {
      if (IsKnown(materialMap, ids[k])) UnsafeArrayList::Append<8, 8>(known, &ids[k]);
    }
  }

  *out1 = NewList<8>(allocator, UnsafeArrayList::PowerOfTwoCapacity(listA->length, 8));
  *out2 = NewList<8>(allocator, UnsafeArrayList::PowerOfTwoCapacity(listA->length, 8));
  *outValues = NewList<4>(allocator, UnsafeArrayList::PowerOfTwoCapacity(listA->length, 16));
  *out3 = NewList<8>(allocator, UnsafeArrayList::PowerOfTwoCapacity(listB->length, 8));

  const int32_t collected = known != nullptr ? known->length : 0;
  // Each list gets room for all collected ids before the call because the split is not known yet,
  // and the engine writes through bare pointers that cannot grow a list.
  if (collected > 0 && MakeRoom<8>(*out2, collected) && MakeRoom<8>(*out1, collected) &&
      MakeRoom<4>(*outValues, collected)) {
    const PointerAndLength input = {known->pointer, collected, 0};
    PointerAndLength first = {(*out2)->pointer, collected, 0};
    PointerAndLength second = {(*out1)->pointer, collected, 0};
    PointerAndLength values = {(*outValues)->pointer, collected, 0};
    // The result is the number placed in the first output, which is out2. With 8 ids and a result
    // of 5, out2 keeps 5, and out1 and outValues are cut to 3.
    int32_t placed = EngineFunctionSlot<ClassifyMaterialsFunction>(EngineFunction::ClassifyMaterials)(
        &input, &first, &second, &values);
    // The engine's count cannot name more materials than it was given.
    placed = placed < 0 ? 0 : placed > collected ? collected : placed;
    (*out2)->length = placed;
    (*out1)->length = collected - placed;
    (*outValues)->length = (*out1)->length;
  }
  // Runs after the lengths are cut, since it copies exactly that many items of out1 and out2;
  // earlier it would take in the zero padding too.
  if (*out3 != nullptr) CollectUnclassified(materialMap, listB, *out1, *out2, *out3);

  if (known != nullptr) UnsafeArrayList::FreeListAndHeader(known, 8, 3);
}
KERNLIB_KERNEL_ENTRY(ClassifyKnownMaterials)

KERNLIB_ISA_END
