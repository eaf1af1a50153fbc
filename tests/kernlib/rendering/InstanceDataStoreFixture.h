/*
 * Supplies the rendering tests with an instance store whose per-slot arrays are vectors owned by
 * the fixture. The constructor points the store record at those vectors once, so kernels writing
 * through the record and tests reading through the accessors see the same memory. The instance map
 * is different: the library may reallocate it, so it lives in tracked host memory and is released
 * with its allocator word. Tests usually lay out slots with MapInstances or let a kernel create
 * them, then change single arrays or bits. The counters are separate values that the setters
 * change without looking at the slots.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// An InstanceDataStore as the engine owns it: every per-slot array sized for
// `capacity` slots and holding its reset value, slot count 0, an empty
// instance-index -> slot list of the engine's long-lived allocator (the
// library grows it), optionally a registry of extra byte arrays. The engine
// host must be active; the fixture frees what the library left in the store
// (the map's buffer, owned material lists) through it when it ends.
class InstanceDataStoreFixture {
 public:
  static constexpr uint16_t kListAllocator = 4;
  static constexpr uint64_t kRendererResetValue = 0xff00028500000001ull;

  // Rounds the bit words up: 130 slots need (130 + 63) / 64 = 3 words. The initialisers run in the
  // order the members are declared, so bitWords_ has to stay declared before bits_, which uses it.
  explicit InstanceDataStoreFixture(int32_t capacity, int32_t extraByteArrayEntries = 0)
      : capacity_(capacity),
        bitWords_((capacity + 63) / 64),
        instanceIndex_(capacity, -1),
        rendererId_(capacity, 0),
        materials_(capacity),
        meshKey_(capacity, 0),
        meshLod_(capacity, MeshLodSetting{-1, 0.0f}),
        firstSubMesh_(capacity, 0),
        subMeshLimit_(capacity, 0),
        localBounds_(capacity),
        renderers_(capacity),
        lightingIndex_(capacity, -1),
        lodGroup_(capacity, -1),
        lodMask_(capacity, 0),
        renderState_(capacity, 0),
        handle_(capacity, -1),
        worldBounds_(capacity),
        engineValue_(capacity, -1),
        bits_(kBitSets, std::vector<uint64_t>(bitWords_, 0)) {
    // These records are cleared as raw bytes, padding included. A zeroed material record has
    // written == 0, which the destructor takes to mean that there is no list to release.
    std::memset(materials_.data(), 0, materials_.size() * sizeof(MaterialListRecord));
    std::memset(localBounds_.data(), 0, localBounds_.size() * sizeof(InstanceBounds));
    std::memset(worldBounds_.data(), 0, worldBounds_.size() * sizeof(InstanceBounds));
    for (RendererRecord& renderer : renderers_) std::memcpy(&renderer, &kRendererResetValue, 8);
    // The whole word is set, so with 130 slots the bits 130 to 191 of the last word are on as
    // well, though no slot belongs to them.
    for (uint64_t& word : bits_[kActive]) word = ~0ull;
    std::memset(&map_, 0, sizeof(map_));
    // The map starts with no buffer and length 0; the allocator must already be there for the
    // library to grow it.
    map_.allocator = {kListAllocator, 0};

    // Clearing first leaves extraByteArrays null unless a registry is built below, which is why
    // BuildRegistry has to come after this.
    std::memset(&store_, 0, sizeof(store_));
    // The record holds addresses of the fixture's own members. A copy of the record placed in job
    // data therefore still reaches the same counters and arrays, while a copied fixture would
    // point into the old one.
    store_.slotCount = &slotCount_;
    store_.flag800Count = &flag800Count_;
    store_.instanceToSlot = &map_;
    store_.instanceIndex = instanceIndex_.data();
    store_.rendererId = rendererId_.data();
    store_.materials = materials_.data();
    store_.meshKey = meshKey_.data();
    store_.meshLod = meshLod_.data();
    store_.firstSubMesh = firstSubMesh_.data();
    store_.subMeshLimit = subMeshLimit_.data();
    store_.localBounds = localBounds_.data();
    store_.renderers = renderers_.data();
    store_.lightingIndex = lightingIndex_.data();
    store_.lodGroup = lodGroup_.data();
    store_.lodMask = lodMask_.data();
    store_.renderState = renderState_.data();
    store_.handle = handle_.data();
    store_.flippedWinding = bits_[kFlippedWinding].data();
    store_.worldBounds = worldBounds_.data();
    store_.engineValue = engineValue_.data();
    store_.transformDone = bits_[kTransformDone].data();
    store_.extraVisible = bits_[kExtraVisible].data();
    store_.engineFlag = bits_[kEngineFlag].data();
    store_.active = bits_[kActive].data();
    if (extraByteArrayEntries > 0) BuildRegistry(extraByteArrayEntries);
  }

  ~InstanceDataStoreFixture() {
    // Looks at all slots up to the capacity, not only those in use. A list is released only if its
    // record was written, it has a buffer, and its allocator owns that buffer and is not a custom
    // one.
    for (MaterialListRecord& record : materials_) {
      const UnsafeArrayList& list = record.list;
      if (record.written != 0 && list.pointer != nullptr && list.allocator.OwnsBuffer() &&
          !list.allocator.IsCustom()) {
        korvo::test::EngineHost::ReleaseTracked(list.pointer, list.allocator.Word());
      }
    }
    if (map_.pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(map_.pointer, map_.allocator.Word());
  }

  InstanceDataStoreFixture(const InstanceDataStoreFixture&) = delete;
  InstanceDataStoreFixture& operator=(const InstanceDataStoreFixture&) = delete;

  // The record to embed in a job record or pass to a function kernel.
  InstanceDataStore& Store() { return store_; }
  int32_t Capacity() const { return capacity_; }

  int32_t SlotCount() const { return slotCount_; }
  int32_t Flag800Count() const { return flag800Count_; }
  int32_t MapLength() const { return map_.length; }
  // The slot of an instance index, -1 past the map's end.
  int32_t SlotOf(int32_t instanceIndex) const {
    // An index inside the map but held by no slot also gives -1, because that is what an unused
    // map entry stores.
    if (instanceIndex < 0 || instanceIndex >= map_.length) return -1;
    return static_cast<const int32_t*>(map_.pointer)[instanceIndex];
  }

  // Fills slots 0..count-1 for instance indexes 0..count-1 in order, as an
  // engine that has created `count` instances would; the map is sized
  // exactly, through the engine's own allocation.
  void MapIdentity(int32_t count) {
    std::vector<int32_t> instances(count);
    for (int32_t i = 0; i < count; ++i) instances[i] = i;
    MapInstances(instances, count);
  }
  // Slot s holds instanceOfSlot[s] (-1: none); the map is `mapLength` long.
  void MapInstances(const std::vector<int32_t>& instanceOfSlot, int32_t mapLength) {
    // The old buffer is released before the new one is taken, so the layout can be set more than
    // once. A length of 0 leaves the pointer null.
    if (map_.pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(map_.pointer, map_.allocator.Word());
    map_.pointer = mapLength > 0 ? korvo::test::EngineHost::AllocateTracked(int64_t(mapLength) * 4, 64,
                                                                           map_.allocator.Word())
                                 : nullptr;
    map_.length = mapLength;
    map_.capacity = mapLength;
    auto* map = static_cast<int32_t*>(map_.pointer);
    for (int32_t i = 0; i < mapLength; ++i) map[i] = -1;
    // Slots {4, -1, 0} with length 6 give the map {2, -1, -1, -1, 0, -1}. An index at or past
    // mapLength stays in its slot but gets no map entry. The list may not be longer than the
    // capacity, as nothing here checks it.
    for (int32_t s = 0; s < int32_t(instanceOfSlot.size()); ++s) {
      instanceIndex_[s] = instanceOfSlot[s];
      if (instanceOfSlot[s] >= 0 && instanceOfSlot[s] < mapLength) map[instanceOfSlot[s]] = s;
    }
    // Slots without an instance count too: {4, -1, 0} gives 3. Slots past the new count keep their
    // earlier index.
    slotCount_ = int32_t(instanceOfSlot.size());
  }
  void SetSlotCount(int32_t count) { slotCount_ = count; }
  void SetFlag800Count(int32_t count) { flag800Count_ = count; }

  // The values index bits_, and kBitSets is their number, so a new set goes before it and needs
  // its pointer set in the constructor.
  enum BitSet { kFlippedWinding, kTransformDone, kExtraVisible, kEngineFlag, kActive, kBitSets };
  // Slot 130 is bit 2 of word 2.
  bool Bit(BitSet set, int32_t slot) const { return (bits_[set][slot / 64] >> (slot % 64) & 1) != 0; }
  void SetBit(BitSet set, int32_t slot, bool on) {
    uint64_t& word = bits_[set][slot / 64];
    word = on ? word | 1ull << (slot % 64) : word & ~(1ull << (slot % 64));
  }
  const std::vector<uint64_t>& Words(BitSet set) const { return bits_[set]; }

  // The registry's byte arrays, one pair per entry, each `capacity` long.
  int32_t ExtraByteArrayEntries() const { return int32_t(extraBytes_.size()); }
  std::vector<uint8_t>& ExtraBytes(int32_t entry, int32_t which) { return extraBytes_[entry][which]; }

  // Tests may change elements through these references but not the size: a reallocated vector
  // would leave the store pointing at freed memory.
  std::vector<int32_t>& InstanceIndex() { return instanceIndex_; }
  std::vector<uint64_t>& RendererId() { return rendererId_; }
  std::vector<MaterialListRecord>& Materials() { return materials_; }
  std::vector<uint64_t>& MeshKey() { return meshKey_; }
  std::vector<MeshLodSetting>& MeshLod() { return meshLod_; }
  std::vector<uint16_t>& FirstSubMesh() { return firstSubMesh_; }
  std::vector<uint16_t>& SubMeshLimit() { return subMeshLimit_; }
  std::vector<InstanceBounds>& LocalBounds() { return localBounds_; }
  std::vector<RendererRecord>& Renderers() { return renderers_; }
  std::vector<int16_t>& LightingIndex() { return lightingIndex_; }
  std::vector<int32_t>& LodGroup() { return lodGroup_; }
  std::vector<uint8_t>& LodMask() { return lodMask_; }
  std::vector<int32_t>& RenderState() { return renderState_; }
  std::vector<int32_t>& Handle() { return handle_; }
  std::vector<InstanceBounds>& WorldBounds() { return worldBounds_; }
  std::vector<int32_t>& EngineValue() { return engineValue_; }

 private:
  // A registry table the engine made: `entries` keys chained in their golden
  // buckets, each value naming two byte arrays of the store's capacity.
  void BuildRegistry(int32_t entries) {
    const int32_t buckets = 2 * entries;  // entries is small: any power of two works
    int32_t bucketCount = 1;
    while (bucketCount < buckets) bucketCount *= 2;
    // All the vectors get their final size before an address is taken from them, since the values
    // and the table keep raw pointers.
    registryValues_.assign(entries, ExtraByteArrays{});
    registryKeys_.resize(entries);
    registryNext_.assign(entries, -1);
    registryBuckets_.assign(bucketCount, -1);
    extraBytes_.assign(entries, std::vector<std::vector<uint8_t>>(2, std::vector<uint8_t>(capacity_, 255)));
    for (int32_t e = 0; e < entries; ++e) {
      registryKeys_[e] = 0x1000 + uint64_t(e) * 0x9E37;
      registryValues_[e].first = extraBytes_[e][0].data();
      registryValues_[e].second = extraBytes_[e][1].data();
      // Masking with bucketCount - 1 works as a remainder only for a power of two; 3 entries ask
      // for 6 buckets and get 8.
      const uint32_t bucket = GoldenKey64::Hash(registryKeys_[e]) & uint32_t(bucketCount - 1);
      // The new entry becomes the head of its bucket and links to the former head; -1 ends the
      // chain.
      registryNext_[e] = registryBuckets_[bucket];
      registryBuckets_[bucket] = e;
    }
    std::memset(&registry_, 0, sizeof(registry_));
    registry_.values = reinterpret_cast<uint8_t*>(registryValues_.data());
    registry_.keys = reinterpret_cast<uint8_t*>(registryKeys_.data());
    registry_.next = reinterpret_cast<uint8_t*>(registryNext_.data());
    registry_.buckets = reinterpret_cast<uint8_t*>(registryBuckets_.data());
    // Count, capacity and allocated entries are equal and the free list is empty, so the table is
    // exactly full.
    registry_.count = entries;
    registry_.capacity = entries;
    registry_.bucketCount = bucketCount;
    registry_.allocated = entries;
    registry_.firstFree = -1;
    registry_.valueSize = sizeof(ExtraByteArrays);
    registry_.allocator = {1, 0};
    store_.extraByteArrays = &registry_;
  }

  int32_t capacity_;
  int32_t bitWords_;
  int32_t slotCount_ = 0;
  int32_t flag800Count_ = 0;
  // Not a vector, because the library replaces this buffer when the map grows.
  UnsafeArrayList map_;
  std::vector<int32_t> instanceIndex_;
  std::vector<uint64_t> rendererId_;
  std::vector<MaterialListRecord> materials_;
  std::vector<uint64_t> meshKey_;
  std::vector<MeshLodSetting> meshLod_;
  std::vector<uint16_t> firstSubMesh_;
  std::vector<uint16_t> subMeshLimit_;
  std::vector<InstanceBounds> localBounds_;
  std::vector<RendererRecord> renderers_;
  std::vector<int16_t> lightingIndex_;
  std::vector<int32_t> lodGroup_;
  std::vector<uint8_t> lodMask_;
  std::vector<int32_t> renderState_;
  std::vector<int32_t> handle_;
  std::vector<InstanceBounds> worldBounds_;
  std::vector<int32_t> engineValue_;
  std::vector<std::vector<uint64_t>> bits_;
  UnsafeHashTable registry_ = {};
  std::vector<ExtraByteArrays> registryValues_;
  std::vector<uint64_t> registryKeys_;
  std::vector<int32_t> registryNext_;
  std::vector<int32_t> registryBuckets_;
  std::vector<std::vector<std::vector<uint8_t>>> extraBytes_;
  InstanceDataStore store_;
};

KERNLIB_ISA_END
