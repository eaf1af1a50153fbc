/*
 * Turns raw mesh data into descriptors and keeps them in a hash map. One builder serves both
 * kernels: the job adds descriptors for new keys from several threads, and the refresh rebuilds
 * those already stored and swaps in the ones that differ. A descriptor with more than three
 * records owns a separate buffer, and copying the descriptor copies only the pointer, so one copy
 * has to count as the owner and the buffer of a rejected or replaced descriptor is freed.
 */
#include "kernlib/rendering/MeshDescriptors.h"

#include "kernlib/runtime/AllocationPaths.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// Must not exceed the length of MeshDescriptor::inlineRecords, which the copy below fills without
// a further check.
constexpr int32_t kInlineRecords = 3;


// Fills `descriptor` for mesh k; false when its record list could not be
// allocated.
bool BuildDescriptor(MeshDescriptor* descriptor, int32_t engineValue, const MeshRecord& mesh,
                     const SubMeshRecord* records) {
  __builtin_memset(descriptor, 0, sizeof(*descriptor));
  descriptor->engineValue = engineValue;
  descriptor->lodCount = mesh.lodCount;
  descriptor->lodSlope = mesh.lodSlope;
  descriptor->lodBias = mesh.lodBias;
  // A LOD count of 0 or 1 counts as one level: 2 sub-meshes give 2 records, and with 3 LODs they
  // give 6, which no longer fit inline.
  const int32_t count = mesh.subMeshCount * (mesh.lodCount > 1 ? mesh.lodCount : 1);
  descriptor->recordCount = count > 0 ? count : 0;
  descriptor->written = 1;
  if (descriptor->recordCount <= kInlineRecords) {
    descriptor->inlineCount = uint16_t(descriptor->recordCount);
    descriptor->isInline = 1;
    __builtin_memcpy(descriptor->inlineRecords, records, size_t(descriptor->recordCount) * sizeof(SubMeshRecord));
    return true;
  }
  descriptor->list.allocator = kLongLivedAllocator;
  UnsafeArrayList::ChangeCapacity<16, 4>(&descriptor->list, &descriptor->list.allocator, UnsafeArrayList::PowerOfTwoCapacity(count));
  if (descriptor->list.capacity < count) return false;
  __builtin_memcpy(descriptor->list.pointer, records, size_t(count) * sizeof(SubMeshRecord));
  descriptor->list.length = count;
  return true;
}

void FreeOwnedRecords(const MeshDescriptor& descriptor) {
  if (descriptor.isInline != 0 || descriptor.list.pointer == nullptr || !descriptor.list.allocator.OwnsBuffer()) {
    return;
  }
  FreeDirect(descriptor.list.pointer, descriptor.list.allocator, sizeof(SubMeshRecord), descriptor.list.capacity, 2);
}

bool SameMeshData(const MeshDescriptor& stored, const MeshDescriptor& rebuilt) {
  // The floats are compared by bits, so an unchanged NaN equals itself and does not force a
  // refresh on each call, while 0.0 and -0.0 differ. Equal counts are established first, so the
  // comparison of the records stays inside both buffers.
  if (stored.lodCount != rebuilt.lodCount || stored.recordCount != rebuilt.recordCount ||
      __builtin_memcmp(&stored.lodSlope, &rebuilt.lodSlope, 4) != 0 ||
      __builtin_memcmp(&stored.lodBias, &rebuilt.lodBias, 4) != 0) {
    return false;
  }
  return __builtin_memcmp(stored.Records(), rebuilt.Records(), size_t(stored.recordCount) * sizeof(SubMeshRecord)) == 0;
}

}  // namespace

void RegisterMeshDescriptorsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const RegisterMeshDescriptorsData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ConcurrentTableStorage descriptorMap(data.descriptorMap);
    for (int32_t k = begin; k < end; ++k) {
      MeshDescriptor descriptor;
      if (!BuildDescriptor(&descriptor, data.engineValues[k], data.meshes[k],
                           data.subMeshRecords + data.firstSubMeshRecord[k])) {
        continue;
      }
      // A mesh that is present already (or a map without room) keeps what it
      // has; the new list is not leaked.
      if (!UnsafeConcurrentHashTable::AddEntryConcurrent<GoldenKey64, sizeof(MeshDescriptor)>(
              descriptorMap, data.keys[k], &descriptor, data.threadIndex)) {
        // After a successful add the map's copy points at the same buffer, so it is freed only
        // here, on failure.
        FreeOwnedRecords(descriptor);
      }
    }
  }
}
KERNLIB_KERNEL_ENTRY(RegisterMeshDescriptorsJob)

void RefreshMeshDescriptors(const UnsafeArrayList* keys, const MeshRecord* meshes,
                            const int32_t* firstSubMeshRecord, const SubMeshRecord* subMeshRecords,
                            const UnsafeConcurrentHashTableRef* descriptorMap, UnsafeHashTable* changedKeys) {
  UnsafeConcurrentHashTable* map = descriptorMap->table;
  if (keys->length <= 0 || map->allocated <= 0) return;
  const auto* items = static_cast<const uint64_t*>(keys->pointer);
  for (int32_t k = 0; k < keys->length; ++k) {
    const uint64_t key = items[k];
    const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(map, key);
    if (entry < 0) continue;
    // Points into the map and is overwritten in place without synchronisation, so nothing else may
    // read or write the entry meanwhile.
    auto* stored = reinterpret_cast<MeshDescriptor*>(map->ValueAt(entry, sizeof(MeshDescriptor)));
    MeshDescriptor rebuilt;
    if (!BuildDescriptor(&rebuilt, stored->engineValue, meshes[k], subMeshRecords + firstSubMeshRecord[k])) continue;
    if (SameMeshData(*stored, rebuilt)) {
      FreeOwnedRecords(rebuilt);
      continue;
    }
    // Once the entry is overwritten, this copy holds the pointer needed to free the replaced
    // buffer.
    const MeshDescriptor old = *stored;
    *stored = rebuilt;
    UnsafeHashTable::AddIfAbsent(changedKeys, &key);
    FreeOwnedRecords(old);
  }
}
KERNLIB_KERNEL_ENTRY(RefreshMeshDescriptors)

KERNLIB_ISA_END
