#pragma once

#include <cstdint>

#include "kernlib/rendering/IndexAllocator.h"
#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// A list of int32 items as function kernels receive it.
struct Int32List {
  int32_t* items;
  int32_t count;
  int32_t unread;
};
static_assert(sizeof(Int32List) == 16, "engine layout");

enum class AssignOperation : int32_t { kCreate = 1, kRetype = 2, kCreateOrRetype = 3 };

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// An InstanceHandle: (per-type index << 6) | type.
constexpr int32_t kHandleTypeBits = 6;
constexpr int32_t kHandleTypeMask = 63;

// The PackedIndex of a handle, (handle >> 6) + base[type slot of its type]:
// instances of one type take consecutive packed indexes. -1 for no handle,
// a type past the type-slot table and a negative type slot.
inline int32_t PackedIndexOfHandle(int32_t handle, const UnsafeArrayList& typeSlots,
                                   const int32_t* baseOfTypeSlot) {
  const int32_t type = handle & kHandleTypeMask;
  if (handle < 0 || type >= typeSlots.length) return -1;
  const int32_t typeSlot = static_cast<const int32_t*>(typeSlots.pointer)[type];
  if (typeSlot < 0) return -1;
  return (handle >> kHandleTypeBits) + baseOfTypeSlot[typeSlot];
}

// Operation 1 creates an instance for every renderer of `idLists` (a list of
// 24-byte lists of 64-bit renderer ids, numbered across the lists in order)
// and writes its instance index into `instanceIndexes`; 2 changes the handle
// type of every renderer whose entry there is an instance; 3 does either,
// per renderer. `types` holds one int16 type per renderer, or one for all.
// A renderer whose type cannot be a handle type (below 0 or 64 and above),
// or whose id the map already holds or cannot take, gets -1 and nothing else
// changes for it. A created slot holds its renderer id.
void AssignInstanceHandles(int32_t operation, const UnsafeArrayList* idLists, const UnsafeArrayList* types,
                           InstanceIndexAllocators* allocators, InstanceDataStore* store,
                           UnsafeArrayList* instanceIndexes, const UnsafeConcurrentHashTableRef* idMap);

// Releases every listed instance that is live: its renderer id leaves the id
// map, its slot is removed, its instance and per-type indexes are freed.
// Anything else (negative, unknown, released already) is skipped.
void ReleaseInstanceHandles(const Int32List* instanceIndexes, InstanceIndexAllocators* allocators,
                            InstanceDataStore* store, UnsafeConcurrentHashTable* const* idMap);

KERNLIB_ISA_END
