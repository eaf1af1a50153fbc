#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeHashTable.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// A box as centre and half extents.
struct InstanceBounds {
  float centre[3];
  float extents[3];
};
static_assert(sizeof(InstanceBounds) == 24, "engine layout");

struct RendererRecord {
  int32_t value;
  uint16_t flags;
  uint8_t layer;
  uint8_t last;
};
static_assert(sizeof(RendererRecord) == 8, "engine layout");

// A slot's renderer before it is described; a description without renderer
// records gives its renderers these flags.
constexpr RendererRecord kDefaultRenderer = {1, 0x0285, 0, 0xff};

// The renderer flag the store counts (InstanceDataStore::flag800Count), the
// visibility bit jobs select by and a mask id adds its extra mask for.
constexpr uint16_t kFlag800 = 0x800;

// Whether a renderer of these flags takes interpolated light probes (its
// light-probe mode, bits 4 to 6, is 1).
inline bool TakesLightProbes(uint16_t rendererFlags) { return (rendererFlags & 0x70) == 0x10; }

// A renderer's material ids: up to 3 inline, more in an allocated list.
struct MaterialListRecord {
  uint16_t inlineCount;  // 0 when the ids are in the list
  uint8_t zero[6];
  uint64_t inlineIds[3];
  UnsafeArrayList list;
  int32_t materialCount;
  uint8_t written;  // with a list pointer and a reference above 1: an owned list
  uint8_t isInline;
  uint8_t unread[2];

  // The ids and their count, never more than the record holds.
  const uint64_t* Ids(int32_t* count) const {
    const int32_t held = isInline != 0 ? 3 : list.capacity;
    *count = materialCount < held ? materialCount : held;
    return isInline != 0 ? inlineIds : static_cast<const uint64_t*>(list.pointer);
  }
};
static_assert(sizeof(MaterialListRecord) == 64, "engine layout");
static_assert(offsetof(MaterialListRecord, inlineIds) == 8, "engine layout");
static_assert(offsetof(MaterialListRecord, list) == 32, "engine layout");
static_assert(offsetof(MaterialListRecord, materialCount) == 56, "engine layout");
static_assert(offsetof(MaterialListRecord, written) == 60, "engine layout");
static_assert(offsetof(MaterialListRecord, isInline) == 61, "engine layout");

struct MeshLodSetting {
  int32_t forcedLod;
  float offset;
};
static_assert(sizeof(MeshLodSetting) == 8, "engine layout");

// A value of the store's registry of extra per-slot byte arrays.
struct ExtraByteArrays {
  uint8_t* first;
  uint64_t unread8[2];
  uint8_t* second;
  uint64_t unread32[2];
};
static_assert(sizeof(ExtraByteArrays) == 48, "engine layout");
static_assert(offsetof(ExtraByteArrays, second) == 24, "engine layout");

// The engine's per-instance store, embedded in many job records. Arrays are
// indexed by slot; bit sets hold bit s in word s / 64. Instances are named by
// an instance index (stable), a slot (dense, moves on removal) and a handle
// ((per-type index << 6) | type).
struct InstanceDataStore {
  int32_t* slotCount;                 // 0
  uint64_t unread8;
  int32_t* flag800Count;              // 16: slots whose renderer flags have 0x800
  uint64_t unread24;
  UnsafeArrayList* instanceToSlot;    // 32: int32 per instance index, -1 = none
  int32_t* instanceIndex;             // 40
  uint64_t unread48;
  uint64_t* rendererId;               // 56
  uint64_t unread64;
  MaterialListRecord* materials;      // 72
  uint64_t unread80;
  uint64_t* meshKey;                  // 88
  uint64_t unread96;
  MeshLodSetting* meshLod;            // 104
  uint64_t unread112;
  uint16_t* firstSubMesh;             // 120
  uint64_t unread128;
  uint16_t* subMeshLimit;             // 136
  uint64_t unread144;
  InstanceBounds* localBounds;        // 152
  uint64_t unread160;
  RendererRecord* renderers;          // 168
  uint64_t unread176;
  int16_t* lightingIndex;             // 184
  uint64_t unread192;
  int32_t* lodGroup;                  // 200
  uint64_t unread208;
  uint8_t* lodMask;                   // 216
  uint64_t unread224;
  int32_t* renderState;               // 232
  uint64_t unread240;
  int32_t* handle;                    // 248
  uint64_t unread256[2];
  uint64_t* flippedWinding;           // 272
  uint64_t unread280[2];
  InstanceBounds* worldBounds;        // 296
  uint64_t unread304;
  int32_t* engineValue;               // 312: also the light-probe query hint
  uint64_t unread320[2];
  uint64_t* transformDone;            // 336
  uint64_t unread344[3];
  uint64_t* extraVisible;             // 368
  uint64_t unread376[3];
  uint64_t* engineFlag;               // 400
  uint64_t unread408[3];
  uint64_t* active;                   // 432
  uint64_t unread440[3];
  UnsafeHashTable* extraByteArrays;   // 464: values are ExtraByteArrays
  uint64_t unread472;
};
static_assert(sizeof(InstanceDataStore) == 480, "engine layout");
static_assert(offsetof(InstanceDataStore, instanceToSlot) == 32, "engine layout");
static_assert(offsetof(InstanceDataStore, materials) == 72, "engine layout");
static_assert(offsetof(InstanceDataStore, renderers) == 168, "engine layout");
static_assert(offsetof(InstanceDataStore, handle) == 248, "engine layout");
static_assert(offsetof(InstanceDataStore, flippedWinding) == 272, "engine layout");
static_assert(offsetof(InstanceDataStore, worldBounds) == 296, "engine layout");
static_assert(offsetof(InstanceDataStore, engineValue) == 312, "engine layout");
static_assert(offsetof(InstanceDataStore, transformDone) == 336, "engine layout");
static_assert(offsetof(InstanceDataStore, extraVisible) == 368, "engine layout");
static_assert(offsetof(InstanceDataStore, engineFlag) == 400, "engine layout");
static_assert(offsetof(InstanceDataStore, active) == 432, "engine layout");
static_assert(offsetof(InstanceDataStore, extraByteArrays) == 464, "engine layout");

// Bit s of a store bit set. Jobs that own different slots of one word run at
// once, so every bit word is read atomically and changed by compare-exchange.
inline bool StoreBit(const uint64_t* words, int32_t slot) {
  return (__atomic_load_n(&words[slot / 64], __ATOMIC_RELAXED) >> (slot % 64) & 1) != 0;
}
inline void SetStoreBit(uint64_t* words, int32_t slot, bool on) {
  uint64_t* word = &words[slot / 64];
  const uint64_t bit = 1ull << (slot % 64);
  uint64_t expected = __atomic_load_n(word, __ATOMIC_RELAXED);
  for (;;) {
    const uint64_t desired = on ? expected | bit : expected & ~bit;
    if (desired == expected) return;
    if (__atomic_compare_exchange_n(word, &expected, desired, true, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED)) {
      return;
    }
  }
}

KERNLIB_ISA_END
