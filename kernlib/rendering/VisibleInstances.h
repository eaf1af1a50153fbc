#pragma once

// What the visible-list and emit jobs agree on: which instances of a batch
// are drawn, and the VisibilityCode (visibility byte * 2 + flipped winding)
// that sorts them into one command per code.
#include <cstdint>

#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// A visibility byte and a flip bit: codes 0 to 511, whatever the split count.
constexpr int32_t kVisibilityCodes = 512;

// The codes present in one batch, visited in ascending order.
class VisibilityCodeSet {
 public:
  void Clear() {
    for (uint64_t& word : words_) word = 0;
  }
  // True the first time `code` is marked.
  bool Mark(int32_t code) {
    uint64_t& word = words_[code >> 6];
    const uint64_t bit = 1ull << (code & 63);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh;
  }
  bool Has(int32_t code) const { return (words_[code >> 6] >> (code & 63) & 1) != 0; }
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (int32_t w = 0; w < kVisibilityCodes / 64; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        visit(w * 64 + math::CountTrailingZeros(bits));
      }
    }
  }

 private:
  uint64_t words_[kVisibilityCodes / 64];
};

enum class MeshLodMatch { kRejected, kAccepted, kPartner };

// A batch of one mesh LOD draws the instances culled to that LOD and, in a
// mesh-LOD cross-fade batch, those fading from or to it: bit 6 of the mesh
// LOD byte marks a running fade, bit 7 that its partner is the next finer
// LOD (m & 63) + 1, else (m & 63) - 1.
inline MeshLodMatch MatchMeshLod(const DrawBatchKey& batch, uint8_t meshLod) {
  if (batch.meshLodIndex < 0 || (meshLod & 63) == batch.meshLodIndex) return MeshLodMatch::kAccepted;
  if ((batch.batchFlags & kBatchMeshLodCrossFade) != 0 && meshLod >= 64 &&
      (meshLod & 63) + ((int32_t(meshLod) - 128) >> 6) == batch.meshLodIndex) {
    return MeshLodMatch::kPartner;
  }
  return MeshLodMatch::kRejected;
}

// Calls visit(instance index, slot, code, partner) for every instance of
// `batch` that is visible, has a live slot and passes the mesh-LOD filter,
// in batch order.
template <typename Visit>
inline void ForEachDrawnInstance(const InstanceDataStore& store, const DrawBatchRecord& batch,
                                 const int32_t* batchInstances, const uint8_t* visibility, const uint8_t* meshLods,
                                 Visit visit) {
  const int32_t* instances = batchInstances + batch.firstEntry;
  for (int32_t k = 0; k < batch.instanceCount; ++k) {
    const int32_t instance = instances[k];
    if (instance < 0) continue;
    const uint8_t visible = visibility[instance];
    if (visible == 0) continue;
    const MeshLodMatch match = MatchMeshLod(batch.key, meshLods[instance]);
    if (match == MeshLodMatch::kRejected) continue;
    const int32_t slot = SlotOfInstance(store, instance);
    if (slot < 0) continue;
    const int32_t code = visible * 2 + (StoreBit(store.flippedWinding, slot) ? 1 : 0);
    visit(instance, slot, code, match == MeshLodMatch::kPartner);
  }
}

KERNLIB_ISA_END
