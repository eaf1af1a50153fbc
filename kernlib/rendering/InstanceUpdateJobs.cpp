/*
 * Holds three parallel jobs that write renderer descriptions into store slots, apply new
 * transforms, and copy byte blocks to an upload destination. Each job loops on
 * GetWorkStealingRange until it yields no more work. The first two reach a slot through its
 * instance index and skip instances without one. The description job stores the local bounds from
 * which the transform job later computes world bounds. Threads meet only at shared counters,
 * changed by atomic adds, and at store bit words; other slot data is written plainly, so entries
 * handled at once must name different instances.
 */
#include "kernlib/rendering/InstanceUpdateJobs.h"

#include "kernlib/rendering/BoxTransform.h"
#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/rendering/RangePieces.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// Renderers with this flag are left out of partial transform updates, and their transformDone bit
// is kept clear.
constexpr uint16_t kFlagNoTransformTracking = 0x400;
// Must match the size of MaterialListRecord::inlineIds.
constexpr int32_t kInlineMaterials = 3;
constexpr int32_t kMinimumMaterialCapacity = 8;
// One selection mask word per piece of a transform range.
constexpr int32_t kTransformPiece = 64;

template <typename T>
const T& ElementOf(const UnsafeArrayList* lists, int32_t list, int32_t element) {
  return static_cast<const T*>(lists[list].pointer)[element];
}

// Gives 0 or 1, so the difference of two results is the change in the count: -1, 0 or 1.
int32_t Bit800(uint16_t flags) { return (flags & kFlag800) != 0 ? 1 : 0; }


// Replaces the record's materials. Three ids are stored inline with inlineCount 3; four go to an
// allocated list and inlineCount stays 0. The old list is freed first, so `ids` must not point
// into it.
void BuildMaterialList(MaterialListRecord* record, const uint64_t* ids, int32_t count) {
  FreeOwnedMaterialList(record);
  __builtin_memset(record, 0, sizeof(*record));
  record->materialCount = count;
  record->written = 1;
  if (count <= kInlineMaterials) {
    record->inlineCount = uint16_t(count);
    record->isInline = 1;
    for (int32_t k = 0; k < count; ++k) record->inlineIds[k] = ids[k];
    return;
  }
  // The memset cleared the allocator, so it has to be set before the list can grow.
  record->list.allocator = kLongLivedAllocator;
  UnsafeArrayList::ChangeCapacity<8, 8>(&record->list, &record->list.allocator,
                                        UnsafeArrayList::PowerOfTwoCapacity(count, kMinimumMaterialCapacity));
  // When the buffer could not be allocated, the renderer ends up with no materials rather than a
  // count its list cannot back.
  if (record->list.capacity < count) {
    record->materialCount = 0;
    return;
  }
  __builtin_memcpy(record->list.pointer, ids, size_t(count) * 8);
  record->list.length = count;
}

// Returns the entry's change of the 0x800 count.
int32_t UpdateEntry(const InstanceUpdateJobRecord& data, InstanceDataStore* store, int32_t slot, int32_t list,
                    int32_t element) {
  const RendererDescriptionBatch& batch = data.batch;
  const int32_t flags = batch.flags;
  // Read before the reset replaces the flags. If they held 0x800 and the batch brings no renderer
  // record, the slot ends with 0x0285 and the function returns -1.
  const uint16_t rememberedFlags = store->renderers[slot].flags;
  // Outside the named-fields mode the slot starts again from reset values, so a field the batch
  // does not name loses its old value, materials included.
  if (batch.updateMode != kUpdateModeNamedFieldsOnly) {
    ResetInstanceSlot(store, slot);
    if (batch.updateMode != kUpdateModeKeepRendererId) {
      store->rendererId[slot] = ElementOf<uint64_t>(batch.rendererIds, list, element);
    }
  }
  if (flags & kUpdateMaterials) {
    const MaterialRange& range = ElementOf<MaterialRange>(batch.materialRanges, list, element);
    // The range's `first` counts within the material id list that has the same list number as the
    // renderer.
    const uint64_t* ids = static_cast<const uint64_t*>(batch.materialIds[list].pointer) + range.first;
    BuildMaterialList(&store->materials[slot], ids, range.count > 0 ? range.count : 0);
  }
  if (flags & kUpdateBounds) {
    const InstanceBounds& local = ElementOf<InstanceBounds>(batch.localBounds, list, element);
    store->localBounds[slot] = local;
    // World bounds are refreshed along with the local ones, using the batch's own matrix, so the
    // two agree without waiting for a transform update.
    store->worldBounds[slot] = TransformBox(ElementOf<Matrix4x4>(batch.matrices, list, element), local);
  }
  if (flags & kUpdateLodGroup) {
    const uint64_t id = ElementOf<uint64_t>(batch.lodGroupIds, list, element);
    const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(data.lodGroupMap, id);
    // A group id the map lacks leaves the slot with no group, -1.
    int32_t group = -1;
    if (entry >= 0) __builtin_memcpy(&group, data.lodGroupMap->ValueAt(entry, 4), 4);
    store->lodGroup[slot] = group;
  }
  if (flags & kUpdateLodMask) store->lodMask[slot] = ElementOf<uint8_t>(batch.lodMasks, list, element);
  if (flags & kUpdateMeshLod) store->meshLod[slot] = ElementOf<MeshLodSetting>(batch.meshLods, list, element);
  if (flags & kUpdateMeshKey) store->meshKey[slot] = ElementOf<uint64_t>(batch.meshKeys, list, element);
  if (flags & kUpdateFirstSubMesh) {
    store->firstSubMesh[slot] = ElementOf<uint16_t>(batch.firstSubMeshes, list, element);
  }
  if (flags & kUpdateSubMeshLimit) {
    store->subMeshLimit[slot] = ElementOf<uint16_t>(batch.subMeshLimits, list, element);
  }
  if (flags & kUpdateLightingIndex) {
    store->lightingIndex[slot] = ElementOf<int16_t>(batch.lightingIndexes, list, element);
  }
  if (flags & kUpdateRenderState) {
    store->renderState[slot] = ElementOf<int32_t>(batch.renderStates, list, element);
  }
  if (flags & kUpdateRenderer) {
    store->renderers[slot] = ElementOf<RendererRecord>(batch.renderers, list, element);
  }
  if (flags & kUpdateActive) {
    // Active states are packed one bit per element: element 70 is bit 6 of word 1.
    const uint64_t* words = static_cast<const uint64_t*>(batch.activeWords[list].pointer);
    SetStoreBit(store->active, slot, (words[element / 64] >> (element % 64) & 1) != 0);
  }
  // A reset alone clears 0x800 too, so the count follows the final flags.
  return Bit800(store->renderers[slot].flags) - Bit800(rememberedFlags);
}

// The packed 3x4 matrix: columns X, Y, Z, T as three rows of four floats.
void PackMatrix(const Matrix4x4& matrix, float* out) {
  // Matrix column c fills out[3c] to out[3c + 2], so the translation lands in out[9] to out[11].
  // The fourth row is dropped.
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) out[3 * c + r] = matrix.At(r, c);
  }
}

// Works in two passes: the first marks the entries to write in a 64-bit mask, the second writes
// them to consecutive outputs. `count` must not exceed 64, the width of the mask.
void UpdateTransformPiece(const TransformJobRecord& data, const ListRange& range, int32_t first, int32_t count) {
  InstanceDataStore store = data.store;
  const int32_t* indexes = data.instanceIndexes + range.firstEntry;
  uint64_t selected = 0;
  for (int32_t i = first; i < first + count; ++i) {
    const int32_t slot = SlotOfInstance(store, indexes[i]);
    if (slot < 0) continue;
    const bool tracked = (store.renderers[slot].flags & kFlagNoTransformTracking) == 0;
    // A full update takes every mapped instance; a partial one takes tracked instances whose
    // transform is not yet done. Bits count from the start of the piece, not of the range.
    if (data.fullUpdate != 0 || (tracked && !StoreBit(store.transformDone, slot))) selected |= 1ull << (i - first);
  }
  if (selected == 0) return;
  // One add reserves room for the whole piece: with the counter at 10 and three bits set, this
  // piece owns outputs 10 to 12 and the counter becomes 13. Relaxed order is enough because the
  // add only has to hand out distinct positions. The order of pieces in the output depends on
  // which thread adds first.
  int32_t output = __atomic_fetch_add(data.outputCounter, math::PopCount64(selected), __ATOMIC_RELAXED);
  // In floats: a full update writes the current and the previous matrix, 12 each.
  const int32_t stride = data.fullUpdate != 0 ? 24 : 12;
  // Takes the lowest set bit and then clears it, so entries of one piece keep their input order.
  for (; selected != 0; selected &= selected - 1, ++output) {
    const int32_t i = first + __builtin_ctzll(selected);
    const int32_t slot = SlotOfInstance(store, indexes[i]);
    const Matrix4x4& matrix = ElementOf<Matrix4x4>(data.currentMatrices, range.list, range.firstElement + i);
    // Marks tracked instances done, which keeps later partial updates from writing them again
    // while the bit stays set.
    SetStoreBit(store.transformDone, slot, (store.renderers[slot].flags & kFlagNoTransformTracking) == 0);
    data.outInstanceIndexes[output] = indexes[i];
    const InstanceBounds world = TransformBox(matrix, store.localBounds[slot]);
    store.worldBounds[slot] = world;
    // A negative determinant means the matrix mirrors, which reverses triangle winding.
    SetStoreBit(store.flippedWinding, slot, Determinant3x3(matrix) < 0.0f);
    float* packed = data.outMatrices + int64_t(output) * stride;
    PackMatrix(matrix, packed);
    if (data.fullUpdate != 0) {
      PackMatrix(ElementOf<Matrix4x4>(data.previousMatrices, range.list, range.firstElement + i), packed + 12);
    }
    if (data.writeSpheres != 0) {
      float* sphere = data.outSpheres + int64_t(output) * 4;
      const float* e = world.extents;
      sphere[0] = world.centre[0];
      sphere[1] = world.centre[1];
      sphere[2] = world.centre[2];
      // The radius is the length of the half extents, so the sphere encloses the box: extents 3, 4
      // and 12 give 13.
      sphere[3] = math::Sqrt((e[0] * e[0] + e[1] * e[1]) + e[2] * e[2]);
    }
  }
}

}  // namespace

void UpdateInstanceDataJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const InstanceUpdateJobRecord*>(jobData);
  // The copy is of pointers only; writes through it reach the shared arrays.
  InstanceDataStore store = data.store;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t r = begin; r < end; ++r) {
      const ListRange& range = data.ranges[r];
      int32_t flag800Change = 0;
      for (int32_t i = 0; i < range.count; ++i) {
        // Two positions advance together: with firstEntry 10 and firstElement 4, i = 2 pairs
        // instance index 12 with element 6 of the list.
        const int32_t slot = SlotOfInstance(store, data.instanceIndexes[range.firstEntry + i]);
        if (slot >= 0) flag800Change += UpdateEntry(data, &store, slot, range.list, range.firstElement + i);
      }
      // Changes are summed over the range and added once, which spares the shared counter an
      // atomic add per entry.
      if (flag800Change != 0) __atomic_fetch_add(store.flag800Count, flag800Change, __ATOMIC_RELAXED);
    }
  }
}
KERNLIB_KERNEL_ENTRY(UpdateInstanceDataJob)

void UpdateInstanceTransformsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const TransformJobRecord*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t r = begin; r < end; ++r) {
      const ListRange& range = data.ranges[r];
      // Pieces are bounded relative to the range; firstEntry and firstElement are added inside
      // UpdateTransformPiece.
      ForEachPiece(0, range.count, kTransformPiece,
                   [&](int32_t first, int32_t last) { UpdateTransformPiece(data, range, first, last - first); });
    }
  }
}
KERNLIB_KERNEL_ENTRY(UpdateInstanceTransformsJob)

void GatherUploadJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  // Copies may run at once and in any order, so their destination regions must not overlap.
  const auto& data = *static_cast<const GatherUploadData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t k = begin; k < end; ++k) {
      const UploadCopy& copy = data.copies[k];
      // A negative size would turn into a huge size_t in the memcpy.
      if (copy.bytes <= 0) continue;
      // The base is widened first, so the offsets are summed in 64 bits.
      __builtin_memcpy(data.destination + int64_t(data.destinationBase) + copy.destinationOffset,
                       data.sources[copy.source] + copy.sourceOffset, size_t(copy.bytes));
    }
  }
}
KERNLIB_KERNEL_ENTRY(GatherUploadJob)

KERNLIB_ISA_END
