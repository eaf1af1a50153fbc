/*
 * Groups the draws of instances into batches by key and lays the batches out for drawing.
 * AddBatchedDraws and RemoveBatchedDraws keep three lists (render state groups, batches, draws) in
 * step with two maps from key to list index: a batch counts its draws, a group counts its batches
 * that have draws, and a count that falls to 0 releases the record. CountBatchDrawsJob turns these
 * counts into start positions, which AssignBatchInstancesJob reads, so it has to run second. The
 * selection jobs collect draw positions, the form RemoveBatchedDraws takes, though it also needs
 * them strictly ascending.
 */
#include "kernlib/rendering/DrawBatches.h"

#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/rendering/SortedSearch.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

using Table = UnsafeConcurrentHashTable;

// Tested in a renderer's flags: when set, the slot's subMeshLimit can lower its number of
// sub-meshes.
constexpr uint16_t kLimitSubMeshesFlag = 0x400;
constexpr int32_t kQuadTopology = 2;
constexpr int32_t kDeviceWithoutIndirectQuads = 16;
// Material flags (most become batch flags).
constexpr int32_t kDepthSortedMaterial = 1;
constexpr int32_t kMaterialFlag2 = 2;
// This one becomes no batch flag; it only helps decide indirectAllowed in the render state.
constexpr int32_t kIndirectQuadsMaterial = 4;
constexpr int32_t kMeshLodCrossFadeMaterial = 8;
// Counters of the batch instance layout, one cache line each.
constexpr int32_t kCounterStride = 16;
constexpr int32_t kSelectionBuffer = 128;

// The value of `key` in a map with int32 values, -1 when absent.
template <typename Rule>
int32_t IndexOf(const Table* map, const typename Rule::Key& key) {
  const int32_t entry = Table::Find<Rule>(map, key);
  if (entry < 0) return -1;
  int32_t index;
  __builtin_memcpy(&index, map->ValueAt(entry, 4), 4);
  return index;
}

// Overwrites the index of a present key in place, which needs no room; false comes only from a
// failed insertion. ReleaseRecord can therefore ignore the result when it redirects a key that is
// already mapped.
template <typename Rule>
bool SetIndex(const UnsafeConcurrentHashTableRef& map, const typename Rule::Key& key, int32_t index) {
  const int32_t entry = Table::Find<Rule>(map.table, key);
  if (entry >= 0) {
    __builtin_memcpy(map.table->ValueAt(entry, 4), &index, 4);
    return true;
  }
  return Table::AddEntry<Rule, 4>(map.table, key, &index, true, map.allocator.index, map.allocator.version);
}

// Appends a record and maps its key to its position; -1 (nothing changed)
// when the list or the map cannot grow.
template <typename Rule, typename Record>
int32_t AddRecord(const UnsafeConcurrentHashTableRef& map, UnsafeArrayList* list, const Record& record,
                  const typename Rule::Key& key) {
  const int32_t index = list->length;
  if (!UnsafeArrayList::Append<sizeof(Record), alignof(Record) < 8 ? 4 : 8>(list, &record)) return -1;
  if (!SetIndex<Rule>(map, key, index)) {
    // Drops the record just appended, so that the list holds no record its map cannot find.
    list->length = index;
    return -1;
  }
  return index;
}

// Moves the last record into `index` and forgets the released key.
template <typename Rule, typename Record>
void ReleaseRecord(const UnsafeConcurrentHashTableRef& map, UnsafeArrayList* list, int32_t index) {
  Record* records = list->Items<Record>();
  const int32_t last = list->length - 1;
  const typename Rule::Key released = records[index].key;
  // Redirecting the last key comes before removing the released one. When `index` is itself the
  // last record both keys are the same, and the opposite order would put the key back, pointing
  // past the end. With 5 records, releasing 1 maps the key of record 4 to 1, copies that record
  // there and sets the length to 4.
  SetIndex<Rule>(map, records[last].key, index);
  Table::Remove<Rule>(map.table, released, false);
  records[index] = records[last];
  list->length = last;
}

void ReleaseRenderStateGroup(const UnsafeConcurrentHashTableRef& groupMap, UnsafeArrayList* groups, int32_t group) {
  ReleaseRecord<RenderStateKeyRule, DrawRangeDescriptor>(groupMap, groups, group);
}

void ReleaseDrawBatch(const UnsafeConcurrentHashTableRef& groupMap, const UnsafeConcurrentHashTableRef& batchMap,
                      UnsafeArrayList* groups, UnsafeArrayList* batches, int32_t batch) {
  // A reference into the batch record, so the group has to be dealt with before ReleaseRecord
  // overwrites that record below.
  const RenderStateKey& state = batches->Items<DrawBatchRecord>()[batch].key.renderState;
  const int32_t group = IndexOf<RenderStateKeyRule>(groupMap.table, state);
  if (group >= 0) {
    DrawRangeDescriptor& range = groups->Items<DrawRangeDescriptor>()[group];
    // Undoes the increment AddInstanceDraws made when the batch got its first draw.
    range.batchCount -= 1;
    if (range.batchCount == 0) ReleaseRenderStateGroup(groupMap, groups, group);
  }
  ReleaseRecord<DrawBatchKeyRule, DrawBatchRecord>(batchMap, batches, batch);
}

RenderStateKey RenderStateOf(const InstanceDataStore& store, int32_t slot, bool indirectAllowed) {
  const RendererRecord& renderer = store.renderers[slot];
  RenderStateKey key;
  // Clears the padding and unused bytes too, as the key is copied whole into records.
  __builtin_memset(&key, 0, sizeof(key));
  key.layer = renderer.layer;
  key.rendererWord = renderer.value;
  // Two bits, 7 and 8, of the renderer's flags; the shadow mode is bits 2 and 3, and rendererFlag1
  // is bit 1.
  key.rendererFlags78 = (renderer.flags >> 7) & 3;
  key.shadowMode = (renderer.flags >> 2) & 3;
  key.rendererFlag1 = (renderer.flags >> 1) & 1;
  key.renderStateValue = uint32_t(store.renderState[slot]);
  key.indirectAllowed = indirectAllowed ? 1 : 0;
  return key;
}

uint32_t BatchFlagsOf(int32_t materialFlags, int16_t lightingIndex) {
  uint32_t flags = kBatchAlways;
  if (materialFlags & kDepthSortedMaterial) flags |= kBatchDepthSorted;
  if (materialFlags & kMeshLodCrossFadeMaterial) flags |= kBatchMeshLodCrossFade;
  if (materialFlags & kMaterialFlag2) flags |= kBatchFlag2;
  if (lightingIndex >= 0) flags |= kBatchLightingIndex;
  return flags;
}

// Each map's values are indexes into the list named after it, so a map and its list must change
// together.
struct BatchMaps {
  const UnsafeConcurrentHashTableRef& groupMap;
  UnsafeArrayList* groups;
  const UnsafeConcurrentHashTableRef& batchMap;
  UnsafeArrayList* batches;
  UnsafeArrayList* draws;
};

// The draws of the instance in `slot` whose materials' entries are in
// `found` (value 0: none), one per material and mesh LOD.
void AddInstanceDraws(const BatchMaps& maps, const InstanceDataStore& store, int32_t slot, int32_t instanceIndex,
                      const MeshDescriptor& mesh, int32_t subMeshes, const MaterialEntry* found,
                      int32_t materialCount, const RenderStateKey& state) {
  const int32_t lods = mesh.lodCount > 1 ? mesh.lodCount : 1;
  const int32_t first = store.firstSubMesh[slot];
  const int16_t lightingIndex = store.lightingIndex[slot];
  const SubMeshRecord* records = mesh.Records();
  // The group is looked up or created at the first material that was found, so an instance with
  // none of its materials registered leaves no empty group behind.
  int32_t group = -1;
  for (int32_t k = 0; k < materialCount; ++k) {
    if (found[k].value == 0) continue;
    if (group < 0) {
      group = IndexOf<RenderStateKeyRule>(maps.groupMap.table, state);
      if (group < 0) group = AddRecord<RenderStateKeyRule>(maps.groupMap, maps.groups, DrawRangeDescriptor{state, 0, 0}, state);
      if (group < 0) return;
    }
    // Materials beyond the last sub-mesh draw that last one again: with first 3, subMeshes 2 and
    // four materials, the sub-meshes are 3, 4, 4, 4.
    const int32_t subMesh = first + (k < subMeshes - 1 ? k : subMeshes - 1);
    DrawBatchKey key;
    __builtin_memset(&key, 0, sizeof(key));
    // A depth-sorted material puts the renderer's id in the key, so different renderers do not
    // share a batch; with 0, they can.
    key.sortRendererId = (found[k].flags & kDepthSortedMaterial) ? store.rendererId[slot] : 0;
    key.meshId = mesh.engineValue;
    key.subMeshIndex = subMesh;
    key.materialValue = found[k].value;
    key.batchFlags = BatchFlagsOf(found[k].flags, lightingIndex);
    key.handleType = int16_t(store.handle[slot] & kHandleTypeMask);
    key.renderState = state;
    key.lightingIndex = lightingIndex;
    for (int32_t lod = 0; lod < lods; ++lod) {
      // A mesh without several LODs is keyed with -1, while its record is still read at lod 0.
      key.meshLodIndex = mesh.lodCount < 2 ? -1 : lod;
      int32_t batch = IndexOf<DrawBatchKeyRule>(maps.batchMap.table, key);
      if (batch < 0) {
        // Records lie sub-mesh by sub-mesh with the LODs side by side: with 3 LODs, sub-mesh 4 at
        // LOD 1 is record 13. The counts start at 0 and are raised only once the draw is stored.
        const DrawBatchRecord record = {key, 0, 0, records[int64_t(subMesh) * lods + lod]};
        batch = AddRecord<DrawBatchKeyRule>(maps.batchMap, maps.batches, record, key);
        if (batch < 0) continue;
      }
      const BatchedDrawRecord draw = {key, instanceIndex, 0};
      if (!UnsafeArrayList::Append<sizeof(BatchedDrawRecord), 8>(maps.draws, &draw)) continue;
      // Fetched from the list only here, because AddRecord may have grown it since the last LOD.
      DrawBatchRecord& record = maps.batches->Items<DrawBatchRecord>()[batch];
      // The group counts a batch at its first draw, not at its creation, so a batch whose draw
      // could not be appended is not counted.
      if (record.instanceCount == 0) maps.groups->Items<DrawRangeDescriptor>()[group].batchCount += 1;
      record.instanceCount += 1;
    }
  }
}

// The selection jobs: positions of the matching draw records, collected
// 128 at a time and appended at a reserved place of the output.
template <typename Match>
void SelectDraws(void* jobData, JobRangeRecord* ranges, int32_t jobIndex, Match match) {
  const auto& data = *static_cast<const SelectDrawsData*>(jobData);
  const BatchedDrawRecord* draws = data.draws->Items<BatchedDrawRecord>();
  int32_t found[kSelectionBuffer];
  int32_t begin = 0;
  int32_t end = 0;
  const auto flush = [&](int32_t count) {
    // Several jobs append to the same output, so each reserves its part first. Only room.count
    // positions are copied, which may be fewer than asked for. Blocks of different jobs can
    // interleave, so the output as a whole need not be ascending.
    const UnsafeArrayList::SharedRoom room = UnsafeArrayList::ReserveShared(data.output, count);
    if (room.count > 0) __builtin_memcpy(data.output->Items<int32_t>() + room.first, found, size_t(room.count) * 4);
  };
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    int32_t count = 0;
    for (int32_t d = begin; d < end; ++d) {
      if (!match(data, draws[d])) continue;
      found[count++] = d;
      if (count == kSelectionBuffer) {
        flush(count);
        count = 0;
      }
    }
    // Writes what is left of this range, so that `count` can start at 0 for the next one.
    flush(count);
  }
}

}  // namespace

// Instances without a slot, a known mesh, a sub-mesh or a material are skipped, and the rest go
// on. Each listed index appends draws and raises counts without looking for earlier ones, so the
// caller should list an instance once, and only while it has no draws.
void AddBatchedDraws(const Int32List* instanceIndexes, const InstanceDataStore* store,
                     const UnsafeConcurrentHashTable* meshDescriptors, const UnsafeConcurrentHashTable* materials,
                     const UnsafeConcurrentHashTableRef* groupMap, UnsafeArrayList* groups,
                     const UnsafeConcurrentHashTableRef* batchMap, UnsafeArrayList* batches, UnsafeArrayList* draws) {
  const BatchMaps maps = {*groupMap, groups, *batchMap, batches, draws};
  for (int32_t i = 0; i < instanceIndexes->count; ++i) {
    const int32_t instanceIndex = instanceIndexes->items[i];
    const int32_t slot = SlotOfInstance(*store, instanceIndex);
    if (slot < 0) continue;
    const int32_t entry = Table::Find<GoldenKey64>(meshDescriptors, store->meshKey[slot]);
    if (entry < 0) continue;
    MeshDescriptor mesh;
    __builtin_memcpy(&mesh, meshDescriptors->ValueAt(entry, sizeof(MeshDescriptor)), sizeof(mesh));
    const int32_t lods = mesh.lodCount > 1 ? mesh.lodCount : 1;
    // The sub-meshes from the slot's first one on: 12 records at 3 LODs are 4 sub-meshes, of which
    // a first sub-mesh of 1 leaves 3.
    int32_t subMeshes = mesh.recordCount / lods - store->firstSubMesh[slot];
    const int32_t limit = store->subMeshLimit[slot];
    if ((store->renderers[slot].flags & kLimitSubMeshesFlag) && limit < subMeshes) subMeshes = limit;
    // Below 1 the clamp to subMeshes - 1 would give a position before the first sub-mesh.
    if (subMeshes < 1) continue;

    const int32_t device = GetGraphicsDeviceType();
    int32_t materialCount = 0;
    const uint64_t* ids = store->materials[slot].Ids(&materialCount);
    if (materialCount <= 0) continue;
    auto* found = static_cast<MaterialEntry*>(
        MallocTracked(int64_t(materialCount) * sizeof(MaterialEntry), 4, kScratchAllocator, 0, 0));
    if (found == nullptr) continue;
    // A material missing from the map keeps value 0, which AddInstanceDraws takes as none.
    __builtin_memset(found, 0, size_t(materialCount) * sizeof(MaterialEntry));
    // One verdict for the whole instance: a single material that does not allow indirect drawing
    // turns it off for all of them. As the result is part of every key, this loop has to finish
    // before the first draw is added.
    bool indirect = true;
    for (int32_t k = 0; k < materialCount; ++k) {
      const int32_t material = Table::Find<GoldenKey64>(materials, ids[k]);
      if (material < 0) continue;
      __builtin_memcpy(&found[k], materials->ValueAt(material, sizeof(MaterialEntry)), sizeof(MaterialEntry));
      const int32_t subMesh = store->firstSubMesh[slot] + (k < subMeshes - 1 ? k : subMeshes - 1);
      // The topology is read from the sub-mesh's LOD 0 record and stands for all its LODs.
      const int32_t topology = mesh.Records()[int64_t(subMesh) * lods].topology;
      const bool quadsDrawable = (found[k].flags & kIndirectQuadsMaterial) != 0;
      bool allowed = topology == kQuadTopology ? quadsDrawable : true;
      // On this device a quad sub-mesh is refused either way: without the flag by the line above,
      // with it by this one. A material with the flag is refused there for other topologies too.
      if (device == kDeviceWithoutIndirectQuads && quadsDrawable) allowed = false;
      indirect = indirect && allowed;
    }
    AddInstanceDraws(maps, *store, slot, instanceIndex, mesh, subMeshes, found, materialCount,
                     RenderStateOf(*store, slot, indirect));
    FreeTracked(found, kScratchAllocator);
  }
}
KERNLIB_KERNEL_ENTRY(AddBatchedDraws)

void RemoveBatchedDraws(const Int32List* positions, UnsafeArrayList* draws, const UnsafeConcurrentHashTableRef* groupMap,
                        const UnsafeConcurrentHashTableRef* batchMap, UnsafeArrayList* groups, UnsafeArrayList* batches) {
  // The positions are all checked before anything changes, so a list that is out of range,
  // unsorted or has duplicates removes nothing at all.
  const int32_t count = positions->count;
  const int32_t length = draws->length;
  // Moving the last records into the freed positions needs them in order.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t at = positions->items[k];
    if (at < 0 || at >= length || (k > 0 && at <= positions->items[k - 1])) return;
  }
  BatchedDrawRecord* records = draws->Items<BatchedDrawRecord>();
  for (int32_t k = 0; k < count; ++k) {
    // Goes from the highest position down, so the record moved into the gap is never one still to
    // be removed. With 6 draws and positions 1 and 4, record 5 moves to 4 and then on to 1,
    // leaving 0, 5, 2, 3.
    const int32_t at = positions->items[count - 1 - k];
    // Looked up by key for each draw, as releasing a batch moves another one to its index.
    const int32_t batch = IndexOf<DrawBatchKeyRule>(batchMap->table, records[at].key);
    if (batch >= 0) {
      DrawBatchRecord& record = batches->Items<DrawBatchRecord>()[batch];
      record.instanceCount -= 1;
      if (record.instanceCount == 0) ReleaseDrawBatch(*groupMap, *batchMap, groups, batches, batch);
    }
    records[at] = records[length - 1 - k];
  }
  draws->length = length - count;
}
KERNLIB_KERNEL_ENTRY(RemoveBatchedDraws)

void CountBatchDrawsJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  const auto& data = *static_cast<const CountBatchDrawsData*>(jobData);
  DrawRangeDescriptor* groups = data.groups->Items<DrawRangeDescriptor>();
  DrawBatchRecord* batches = data.batches->Items<DrawBatchRecord>();
  const int32_t groupCount = data.groups->length;
  const int32_t batchCount = data.batches->length;
  // A running sum gives each group its part of groupedBatches: batch counts 2, 0, 3 start at 0, 2,
  // 2 and sum to 5. The array needs room for the whole sum, even if entriesToLayOut is smaller.
  int32_t sum = 0;
  for (int32_t g = 0; g < groupCount; ++g) {
    groups[g].firstEntry = sum;
    if (groups[g].batchCount > 0) sum += groups[g].batchCount;
  }
  if (groupCount > 0) {
    // How many batches each group has received so far, which is also the next free place in its
    // part. If this allocation fails, the groups have their new starts but the batches keep their
    // old ones.
    auto* placed = static_cast<int32_t*>(MallocTracked(int64_t(groupCount) * 4, 4, kScratchAllocator, 0, 0));
    if (placed == nullptr) return;
    __builtin_memset(placed, 0, size_t(groupCount) * 4);
    for (int32_t b = 0; b < batchCount; ++b) {
      const int32_t g = IndexOf<RenderStateKeyRule>(data.groupMap, batches[b].key.renderState);
      // A group never places more batches than it counts.
      if (g < 0 || g >= groupCount || placed[g] >= groups[g].batchCount) continue;
      data.groupedBatches[groups[g].firstEntry + placed[g]] = b;
      placed[g] += 1;
    }
    // The layout, in entry order, of the first entriesToLayOut entries. An
    // entry that its group counts and no batch filled (the engine's counts
    // out of step) is never read: it names no batch and lays out nothing.
    const int32_t entries = data.entriesToLayOut < sum ? data.entriesToLayOut : sum;
    int32_t running = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
      for (int32_t j = 0; j < groups[g].batchCount; ++j) {
        const int32_t e = groups[g].firstEntry + j;
        if (j >= placed[g]) {
          data.groupedBatches[e] = -1;
        } else if (e < entries) {
          const int32_t b = data.groupedBatches[e];
          // Batches follow each other in group order, so a group's instances are contiguous:
          // instance counts 4, 2, 5 start at 0, 4, 6. Entries from `entries` on are grouped, but
          // their batches keep the firstEntry they had.
          batches[b].firstEntry = running;
          running += batches[b].instanceCount;
        }
      }
    }
    FreeTracked(placed, kScratchAllocator);
  }
}
KERNLIB_KERNEL_ENTRY(CountBatchDrawsJob)

void AssignBatchInstancesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const AssignBatchInstancesData*>(jobData);
  const BatchedDrawRecord* draws = data.draws->Items<BatchedDrawRecord>();
  const DrawBatchRecord* batches = data.batches->Items<DrawBatchRecord>();
  const int32_t batchCount = data.batches->length;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t d = begin; d < end; ++d) {
      const int32_t batch = IndexOf<DrawBatchKeyRule>(data.batchMap, draws[d].key);
      if (batch < 0 || batch >= batchCount) continue;
      // Hands each draw of a batch its own place, whichever job takes it; the counters must be 0
      // beforehand. Relaxed order is enough, as the number orders no other memory. Which instance
      // gets which place depends on the jobs' timing. Batch 2 counts at element 32; with
      // firstEntry 4 and 2 instances it fills 4 and 5.
      const int32_t at = __atomic_fetch_add(&data.counters[int64_t(batch) * kCounterStride], 1, __ATOMIC_RELAXED);
      // More draws than the batch counts would write into the next batch's
      // part.
      if (at >= batches[batch].instanceCount) continue;
      data.batchInstances[at + batches[batch].firstEntry] = draws[d].instanceIndex;
    }
  }
}
KERNLIB_KERNEL_ENTRY(AssignBatchInstancesJob)

void SelectDrawsByKeyWordJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  SelectDraws(jobData, ranges, jobIndex, [](const SelectDrawsData& data, const BatchedDrawRecord& draw) {
    // Compared as unsigned words, so the items have to be sorted as unsigned, where a negative
    // value comes after the positive ones.
    return SortedContains(static_cast<const uint32_t*>(data.sortedItems), data.sortedCount,
                          uint32_t(draw.key.materialValue));
  });
}
KERNLIB_KERNEL_ENTRY(SelectDrawsByKeyWordJob)

void SelectDrawsOfInstancesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  SelectDraws(jobData, ranges, jobIndex, [](const SelectDrawsData& data, const BatchedDrawRecord& draw) {
    // Here the items are signed, unlike in the job above, and have to be sorted that way.
    return SortedContains(static_cast<const int32_t*>(data.sortedItems), data.sortedCount, draw.instanceIndex);
  });
}
KERNLIB_KERNEL_ENTRY(SelectDrawsOfInstancesJob)

KERNLIB_ISA_END
