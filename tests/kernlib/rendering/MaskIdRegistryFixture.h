#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "kernlib/rendering/MaskIds.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// A fresh MaskIdRegistry as the engine creates it: an empty id allocator, 64
// empty per-bit id lists, an empty per-id list and two empty maps, all on the
// engine's long-lived allocator. Frees what the library grew when it ends.
class MaskIdRegistryFixture {
 public:
  explicit MaskIdRegistryFixture(int32_t threads)
      : idOfMask_(threads), maskOfId_(threads), bitRecords_(MaskIdRegistry::kMaskBits) {
    std::memset(&registry_, 0, sizeof(registry_));
    std::memset(bitRecords_.data(), 0, bitRecords_.size() * sizeof(MaskIdRegistry::BitRecord));
    for (MaskIdRegistry::BitRecord& record : bitRecords_) record.ids.allocator = kEngineAllocator;
    registry_.ids.counters = &counters_;
    registry_.ids.freeWords.allocator = kEngineAllocator;
    registry_.ids.wordState.allocator = kEngineAllocator;
    bitList_ = {bitRecords_.data(), MaskIdRegistry::kMaskBits, MaskIdRegistry::kMaskBits, {1, 0}, 0};
    idList_ = {nullptr, 0, 0, kEngineAllocator, 0};
    registry_.idsOfBit = &bitList_;
    registry_.bitsOfId = &idList_;
    registry_.idOfMask = idOfMask_.table();
    registry_.idOfMaskAllocator = kEngineAllocator;
    registry_.maskOfId = maskOfId_.table();
    registry_.maskOfIdAllocator = kEngineAllocator;
    pointer_ = &registry_;
  }
  ~MaskIdRegistryFixture() { Free(); }
  MaskIdRegistryFixture(const MaskIdRegistryFixture&) = delete;
  MaskIdRegistryFixture& operator=(const MaskIdRegistryFixture&) = delete;

  // Frees what the library grew (before a test's leak check).
  void Free() {
    for (MaskIdRegistry::BitRecord& record : bitRecords_) Release(record.ids);
    for (UnsafeArrayList* bits : BitLists()) {
      if (bits == nullptr) continue;
      Release(*bits);
      korvo::test::EngineHost::ReleaseTracked(bits, kEngineAllocator.Word());
    }
    Release(idList_);
    Release(registry_.ids.freeWords);
    Release(registry_.ids.wordState);
    idList_.length = 0;
    idOfMask_.FreeStorage();
    maskOfId_.FreeStorage();
  }

  MaskIdRegistry* const* Pointer() const { return &pointer_; }
  MaskIdRegistry& Registry() { return registry_; }

  // The bit-number list header of every id (null for an id never made).
  std::vector<UnsafeArrayList*> BitLists() const {
    const auto* lists = static_cast<UnsafeArrayList* const*>(idList_.pointer);
    return std::vector<UnsafeArrayList*>(lists, lists + idList_.length);
  }
  std::vector<uint16_t> BitsOf(int32_t id) const { return Items<uint16_t>(*BitLists()[id]); }
  std::vector<uint16_t> IdsOfBit(int32_t bit) const { return Items<uint16_t>(bitRecords_[bit].ids); }
  // Mask -> id and id -> mask as the two maps hold them.
  std::map<uint64_t, uint16_t> IdOfMask() { return Entries<FoldedKey64, uint16_t>(idOfMask_); }
  std::map<int16_t, uint64_t> MaskOfId() { return Entries<MaskedKeyI16, uint64_t>(maskOfId_); }

 private:
  template <typename Rule, typename Value>
  static std::map<typename Rule::Key, Value> Entries(ConcurrentTableRecord& record) {
    std::map<typename Rule::Key, Value> entries;
    for (const auto& entry : ChainedEntries<Rule>(record.table())) {
      Value value;
      std::memcpy(&value, record.table()->ValueAt(entry.first, sizeof(Value)), sizeof(Value));
      entries[entry.second] = value;
    }
    return entries;
  }
  static void Release(UnsafeArrayList& list) {
    if (list.pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(list.pointer, list.allocator.Word());
    list.pointer = nullptr;
  }

  IndexAllocator::Counters counters_ = {0, 0};
  ConcurrentTableRecord idOfMask_;
  ConcurrentTableRecord maskOfId_;
  std::vector<MaskIdRegistry::BitRecord> bitRecords_;
  UnsafeArrayList bitList_;
  UnsafeArrayList idList_;
  MaskIdRegistry registry_;
  MaskIdRegistry* pointer_;
};

KERNLIB_ISA_END

KERNLIB_ISA_BEGIN

// A RendererDescriptionBatch of chunks of renderers, each renderer with its
// id, flags and lighting index; the records and lighting indexes are handed
// over only when asked for (the batch's flag word says so).
class DescriptionBatchFixture {
 public:
  struct Renderer {
    uint16_t flags;
    int16_t lightingIndex;
  };

  DescriptionBatchFixture(const std::vector<std::vector<Renderer>>& chunks, bool withRecords, bool withLighting)
      : ids_(chunks.size()), records_(chunks.size()), lighting_(chunks.size()) {
    std::memset(&batch_, 0, sizeof(batch_));
    uint64_t id = 0x700;
    for (size_t c = 0; c < chunks.size(); ++c) {
      for (const Renderer& renderer : chunks[c]) {
        ids_[c].push_back(id++);
        records_[c].push_back({1, renderer.flags, 0, 0});
        lighting_[c].push_back(renderer.lightingIndex);
      }
      idLists_.push_back(ListOf(ids_[c]));
      recordLists_.push_back(ListOf(records_[c]));
      lightingLists_.push_back(ListOf(lighting_[c]));
    }
    batch_.rendererIds = idLists_.data();
    batch_.chunkCount = int32_t(chunks.size());
    batch_.rendererRecords = withRecords ? recordLists_.data() : nullptr;
    batch_.lightingIndexes = withLighting ? lightingLists_.data() : nullptr;
    batch_.flags = (withRecords ? RendererDescriptionBatch::kHasRendererRecords : 0) |
                   (withLighting ? RendererDescriptionBatch::kHasLightingIndexes : 0);
  }

  RendererDescriptionBatch& Batch() { return batch_; }

 private:

  std::vector<std::vector<uint64_t>> ids_;
  std::vector<std::vector<RendererRecord>> records_;
  std::vector<std::vector<int16_t>> lighting_;
  std::vector<UnsafeArrayList> idLists_;
  std::vector<UnsafeArrayList> recordLists_;
  std::vector<UnsafeArrayList> lightingLists_;
  RendererDescriptionBatch batch_;
};

KERNLIB_ISA_END
