#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// A buffer as the engine's material classification takes it.
struct PointerAndLength {
  void* pointer;
  int32_t length;
  int32_t unread;
};
static_assert(sizeof(PointerAndLength) == 16, "engine layout");

}  // namespace kernlib

KERNLIB_ISA_BEGIN

struct FindAffectedRenderersData {
  InstanceDataStore store;                  // 0: renderer ids, material lists and mesh keys
  const UnsafeHashTable* changedMaterials;  // 480
  const UnsafeHashTable* changedMeshes;     // 488
  const uint64_t* excludedIds;              // 496: sorted ascending
  int32_t excludedCount;                    // 504
  int32_t unread508;
  UnsafeArrayList* materialHits;            // 512: renderer ids
  UnsafeArrayList* meshHits;                // 520: renderer ids
};
static_assert(offsetof(FindAffectedRenderersData, changedMaterials) == 480, "engine layout");
static_assert(offsetof(FindAffectedRenderersData, excludedCount) == 504, "engine layout");
static_assert(offsetof(FindAffectedRenderersData, materialHits) == 512, "engine layout");
static_assert(offsetof(FindAffectedRenderersData, meshHits) == 520, "engine layout");

// Lists the renderer ids of the slots whose mesh changed, and of those whose
// mesh did not but a material did, leaving out the excluded ids (parallel
// job over slots; each 128-slot piece reserves its outputs at once).
void FindAffectedRenderersJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                              int32_t jobIndex);

using ClassifyMaterialsFunction = int32_t (*)(const PointerAndLength* known, PointerAndLength* first,
                                              PointerAndLength* second, PointerAndLength* values);

// Sorts the known materials of `listA` with the engine's classification into
// new lists: *out2 those it places first, *out1 the others with their int32
// values in *outValues; *out3 the known materials of `listB` in neither.
void ClassifyKnownMaterials(const UnsafeConcurrentHashTable* materialMap, const UnsafeArrayList* listA,
                            const UnsafeArrayList* listB, UnsafeArrayList** out1, UnsafeArrayList** out2,
                            UnsafeArrayList** out3, UnsafeArrayList** outValues, AllocatorRef allocator);

KERNLIB_ISA_END
