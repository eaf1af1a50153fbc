#pragma once

// The keys and records of draw batching: a render state group is found by
// its RenderStateKey, a batch by its DrawBatchKey. Both maps are concurrent hash
// tables with int32 values (the record index); the rules below give their
// buckets and key equality.
#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/MeshDescriptors.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

struct RenderStateKey {
  uint8_t layer;
  uint8_t pad1[3];
  int32_t rendererWord;
  int32_t rendererFlags78;
  uint32_t shadowMode;
  uint8_t rendererFlag1;
  uint8_t pad17[3];
  uint32_t renderStateValue;
  uint8_t indirectAllowed;
  // Written as 0; no part of hashing or equality.
  uint8_t unused[3];
};
static_assert(sizeof(RenderStateKey) == 28, "RenderStateKey is 28 bytes");
static_assert(offsetof(RenderStateKey, renderStateValue) == 20, "field 20");
static_assert(offsetof(RenderStateKey, indirectAllowed) == 24, "field 24");

struct DrawBatchKey {
  uint64_t sortRendererId;
  int32_t meshId;
  int32_t subMeshIndex;
  int32_t meshLodIndex;
  int32_t materialValue;
  uint32_t batchFlags;
  int16_t handleType;
  int16_t zero;
  RenderStateKey renderState;
  int32_t lightingIndex;
};
static_assert(sizeof(DrawBatchKey) == 64, "DrawBatchKey is 64 bytes");
static_assert(offsetof(DrawBatchKey, renderState) == 32, "field 32");
static_assert(offsetof(DrawBatchKey, lightingIndex) == 60, "field 60");

// Batch flags of a DrawBatchKey.
constexpr uint32_t kBatchFlag2 = 0x2;
constexpr uint32_t kBatchDepthSorted = 0x8;
constexpr uint32_t kBatchMeshLodCrossFade = 0x10;
constexpr uint32_t kBatchAlways = 0x20;
constexpr uint32_t kBatchLightingIndex = 0x40;  // the lighting index is not negative

// One draw batch: the draws that share its key; their instances are laid
// out from firstEntry in the batch instance list.
struct DrawBatchRecord {
  DrawBatchKey key;
  int32_t instanceCount;  // 64
  int32_t firstEntry;     // 68
  SubMeshRecord subMesh;  // 72: its sub-mesh at its mesh LOD
};
static_assert(sizeof(DrawBatchRecord) == 88, "engine layout");
static_assert(offsetof(DrawBatchRecord, instanceCount) == 64, "engine layout");
static_assert(offsetof(DrawBatchRecord, subMesh) == 72, "engine layout");

// One render state group, which becomes one draw range of a view's output.
struct DrawRangeDescriptor {
  RenderStateKey key;
  int32_t batchCount;  // 28
  int32_t firstEntry;  // 32: in the grouped batch list
};
static_assert(sizeof(DrawRangeDescriptor) == 36, "engine layout");
static_assert(offsetof(DrawRangeDescriptor, batchCount) == 28, "engine layout");

struct RenderStateKeyRule {
  using Key = RenderStateKey;
  static uint32_t Hash(const Key& k) {
    uint32_t h = k.layer;
    h = 23 * h + uint32_t(k.rendererWord);
    h = 23 * h + uint32_t(k.rendererFlags78);
    h = 23 * h + k.shadowMode;
    h = 23 * h + (k.rendererFlag1 != 0);
    h = 23 * h + k.renderStateValue;
    return 23 * h + (k.indirectAllowed != 0) + 1313057851u;
  }
  static bool Equal(const Key& a, const Key& b) {
    return a.layer == b.layer && a.rendererWord == b.rendererWord &&
           a.rendererFlags78 == b.rendererFlags78 && a.shadowMode == b.shadowMode &&
           a.rendererFlag1 == b.rendererFlag1 && a.renderStateValue == b.renderStateValue &&
           a.indirectAllowed == b.indirectAllowed;
  }
};

struct DrawBatchKeyRule {
  using Key = DrawBatchKey;
  static uint32_t Hash(const Key& k) {
    const RenderStateKey& s = k.renderState;
    uint32_t h = 23 * (s.layer + uint32_t(k.meshId)) + (uint32_t(s.rendererWord) + uint32_t(k.subMeshIndex));
    h = 23 * h + (uint32_t(s.rendererFlags78) + uint32_t(k.meshLodIndex));
    h = 23 * h + (s.shadowMode + uint32_t(k.materialValue));
    h = 23 * h + (k.batchFlags + (s.rendererFlag1 != 0));
    h = 23 * h + (s.renderStateValue + uint32_t(k.sortRendererId));
    h = 23 * h + (s.indirectAllowed != 0);
    h = 23 * h + uint32_t(int32_t(k.handleType));
    return 23 * h + uint32_t(k.lightingIndex) + 1940769750u;
  }
  static bool Equal(const Key& a, const Key& b) {
    return a.sortRendererId == b.sortRendererId && a.meshId == b.meshId &&
           a.subMeshIndex == b.subMeshIndex && a.meshLodIndex == b.meshLodIndex &&
           a.materialValue == b.materialValue && a.batchFlags == b.batchFlags &&
           a.handleType == b.handleType && a.zero == b.zero &&
           RenderStateKeyRule::Equal(a.renderState, b.renderState) &&
           a.lightingIndex == b.lightingIndex;
  }
};

KERNLIB_ISA_END
