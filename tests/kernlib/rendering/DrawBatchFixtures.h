/*
 * Builds the inputs of draw batching for tests, together with the maps and lists that batching
 * changes. The constructor reserves the maps and then takes the refs to the group and batch
 * tables; tests fill the inputs with AddMesh, AddMaterial and SetMaterials before they batch
 * anything. Batching works through the public refs and lists, and Groups(), Batches() and Draws()
 * return the records as vectors for comparison. The destructor calls Free(), so storage also goes
 * back when an assertion ends a test early.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/DrawBatches.h"
#include "kernlib/rendering/MeshDescriptors.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// What draw batching works on, as the engine owns it: an instance store, the
// mesh descriptor and material maps the engine filled, the group and batch
// maps (pre-sized, so their entries never move) and the three empty lists,
// all on the engine's long-lived allocator. Free() gives back what the
// library grew.
class DrawBatchScene {
 public:
  static constexpr int32_t kMapCapacity = 512;

  DrawBatchScene(int32_t threads, int32_t slots)
      : store(slots), meshMap_(threads), materialMap_(threads), groupMap_(threads), batchMap_(threads) {
    meshMap_.Reserve(64, 8, sizeof(MeshDescriptor));
    materialMap_.Reserve(64, 8, sizeof(MaterialEntry));
    groupMap_.Reserve(kMapCapacity, sizeof(RenderStateKey), 4);
    batchMap_.Reserve(kMapCapacity, sizeof(DrawBatchKey), 4);
    groupMapRef = {groupMap_.table(), kEngineAllocator, 0};
    batchMapRef = {batchMap_.table(), kEngineAllocator, 0};
    for (UnsafeArrayList* list : {&groups, &batches, &draws}) *list = {nullptr, 0, 0, kEngineAllocator, 0};
  }
  ~DrawBatchScene() { Free(); }
  // A member-wise copy would hold the same list pointers, and both destructors would then release
  // the same buffers.
  DrawBatchScene(const DrawBatchScene&) = delete;
  DrawBatchScene& operator=(const DrawBatchScene&) = delete;

  void Free() {
    for (UnsafeArrayList* list : {&groups, &batches, &draws}) {
      // The allocator is read from the list itself. The reset that follows leaves a null pointer,
      // so the destructor's call after an explicit Free() skips these lists.
      if (list->pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(list->pointer, list->allocator.Word());
      *list = {nullptr, 0, 0, kEngineAllocator, 0};
    }
    for (UnsafeArrayList& list : meshLists_) korvo::test::EngineHost::ReleaseTracked(list.pointer, 4);
    meshLists_.clear();
    meshMap_.FreeStorage();
    materialMap_.FreeStorage();
    groupMap_.FreeStorage();
    batchMap_.FreeStorage();
  }

  // A mesh whose sub-mesh records (sub-mesh by sub-mesh, one per LOD) have
  // the given topologies; the other words name the record.
  void AddMesh(uint64_t key, int32_t meshId, int32_t lodCount, const std::vector<int32_t>& topologies) {
    // A lodCount of 0 or 1 still gives one record per sub-mesh, while the descriptor keeps the
    // count as passed in.
    const int32_t lods = lodCount > 1 ? lodCount : 1;
    MeshDescriptor mesh;
    std::memset(&mesh, 0, sizeof(mesh));
    mesh.engineValue = meshId;
    mesh.lodCount = lodCount;
    mesh.recordCount = int32_t(topologies.size()) * lods;
    mesh.written = 1;
    std::vector<SubMeshRecord> records;
    for (size_t m = 0; m < topologies.size(); ++m) {
      for (int32_t j = 0; j < lods; ++j) {
        // Sub-mesh m at LOD j lands at index m * lods + j. Its last word encodes both: sub-mesh 1
        // at LOD 2 gives 102, so a test can tell which record a batch took.
        records.push_back({topologies[m], meshId, int32_t(m), 100 * int32_t(m) + j});
      }
    }
    // Up to three records are stored in the descriptor, four or more in a tracked buffer. Three
    // sub-meshes without LODs stay inline; two sub-meshes with three LODs make 6 records, 96
    // bytes, outside it.
    if (records.size() < 4) {
      mesh.isInline = 1;
      mesh.inlineCount = uint16_t(records.size());
      std::memcpy(mesh.inlineRecords, records.data(), records.size() * 16);
    } else {
      void* buffer = korvo::test::EngineHost::AllocateTracked(int64_t(records.size()) * 16, 64, 4);
      std::memcpy(buffer, records.data(), records.size() * 16);
      // The scene keeps its own copy of this list header, because Free() releases the buffers from
      // meshLists_ and does not read descriptors back from the map.
      mesh.list = {buffer, int32_t(records.size()), int32_t(records.size()), {4, 0}, 0};
      meshLists_.push_back(mesh.list);
    }
    meshMap_.Insert<GoldenKey64>(key, &mesh, sizeof(mesh));
  }
  void AddMaterial(uint64_t id, int32_t value, int32_t flags) {
    const MaterialEntry entry = {value, flags};
    materialMap_.Insert<GoldenKey64>(id, &entry, sizeof(entry));
  }
  // Up to 3 material ids, inline, on `slot`.
  void SetMaterials(int32_t slot, const std::vector<uint64_t>& ids) {
    MaterialListRecord& record = store.Materials()[slot];
    std::memset(&record, 0, sizeof(record));
    record.inlineCount = uint16_t(ids.size());
    record.materialCount = int32_t(ids.size());
    record.isInline = 1;
    record.written = 1;
    for (size_t k = 0; k < ids.size() && k < 3; ++k) record.inlineIds[k] = ids[k];
  }

  const UnsafeConcurrentHashTable* MeshMap() { return meshMap_.table(); }
  const UnsafeConcurrentHashTable* MaterialMap() { return materialMap_.table(); }

  std::vector<DrawRangeDescriptor> Groups() const { return Items<DrawRangeDescriptor>(groups); }
  std::vector<DrawBatchRecord> Batches() const { return Items<DrawBatchRecord>(batches); }
  std::vector<BatchedDrawRecord> Draws() const { return Items<BatchedDrawRecord>(draws); }

  InstanceDataStoreFixture store;
  UnsafeConcurrentHashTableRef groupMapRef;
  UnsafeConcurrentHashTableRef batchMapRef;
  UnsafeArrayList groups;
  UnsafeArrayList batches;
  UnsafeArrayList draws;

 private:
  ConcurrentTableRecord meshMap_;
  ConcurrentTableRecord materialMap_;
  ConcurrentTableRecord groupMap_;
  ConcurrentTableRecord batchMap_;
  std::vector<UnsafeArrayList> meshLists_;
};

KERNLIB_ISA_END
