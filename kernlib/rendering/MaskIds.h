#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/IndexAllocator.h"
#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// How a renderer's flags and lighting index become bits of its feature mask.
struct MaskSettings {
  uint8_t lightProbeBit;      // 0
  uint8_t unread1;
  uint8_t lightingIndexBit;   // 2
  uint8_t unread3[45];
  uint64_t baseMask;          // 48
  uint64_t unread56;
  uint64_t extraMask;         // 64: renderers with flag 0x800
};
static_assert(offsetof(MaskSettings, lightingIndexBit) == 2, "engine layout");
static_assert(offsetof(MaskSettings, baseMask) == 48, "engine layout");
static_assert(offsetof(MaskSettings, extraMask) == 64, "engine layout");

// The engine's description of renderers being added, chunk by chunk. The
// per-chunk arrays of records and lighting indexes are there only when the
// flag word says so.
struct RendererDescriptionBatch {
  static constexpr int32_t kHasRendererRecords = 0x40;
  static constexpr int32_t kHasLightingIndexes = 0x400;

  const UnsafeArrayList* rendererIds;       // 0: per chunk, 64-bit ids
  int32_t chunkCount;                       // 8
  uint8_t unread12[276];
  const UnsafeArrayList* rendererRecords;   // 288: per chunk, RendererRecords
  uint8_t unread296[120];
  const UnsafeArrayList* lightingIndexes;   // 416: per chunk, int16
  uint8_t unread424[144];
  int32_t flags;                            // 568
  uint32_t unread572;
  int32_t singleWithLightingIndex;          // 576
  int32_t singleWithLightProbe;             // 580
};
static_assert(offsetof(RendererDescriptionBatch, rendererRecords) == 288, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, lightingIndexes) == 416, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, flags) == 568, "engine layout");
static_assert(offsetof(RendererDescriptionBatch, singleWithLightProbe) == 580, "engine layout");

// The engine's registry that turns feature masks into mask ids. A mask id is
// the type of an instance's handle, so ids stay below 64.
struct MaskIdRegistry {
  static constexpr int32_t kMaskBits = 64;
  static constexpr int32_t kMaximumIds = 64;

  // The ids whose mask has one bit.
  struct BitRecord {
    uint8_t unread0[16];
    UnsafeArrayList ids;  // 16: uint16
  };

  uint8_t unread0[72];
  IndexAllocator ids;                           // 72
  UnsafeArrayList* idsOfBit;                    // 144: kMaskBits BitRecords
  UnsafeArrayList* bitsOfId;                    // 152: per id, a list header of uint16 bit numbers
  uint8_t unread160[16];
  UnsafeConcurrentHashTable* idOfMask;          // 176: 64-bit mask -> uint16 id
  AllocatorRef idOfMaskAllocator;               // 184
  uint32_t unread188;
  UnsafeConcurrentHashTable* maskOfId;          // 192: int16 id -> 64-bit mask
  AllocatorRef maskOfIdAllocator;               // 200
};
static_assert(sizeof(MaskIdRegistry::BitRecord) == 40, "engine layout");
static_assert(offsetof(MaskIdRegistry, ids) == 72, "engine layout");
static_assert(offsetof(MaskIdRegistry, idsOfBit) == 144, "engine layout");
static_assert(offsetof(MaskIdRegistry, bitsOfId) == 152, "engine layout");
static_assert(offsetof(MaskIdRegistry, idOfMask) == 176, "engine layout");
static_assert(offsetof(MaskIdRegistry, idOfMaskAllocator) == 184, "engine layout");
static_assert(offsetof(MaskIdRegistry, maskOfId) == 192, "engine layout");
static_assert(offsetof(MaskIdRegistry, maskOfIdAllocator) == 200, "engine layout");

// The feature mask of a renderer, without the caller's mask word.
uint64_t FeatureMaskOf(uint16_t rendererFlags, int16_t lightingIndex, const MaskSettings& settings);

// The id of `mask`, created when the registry has none; -1 when a new id
// would reach 64 (nothing changes then).
int32_t MaskIdOf(MaskIdRegistry* registry, uint64_t mask);

// Single mode: the id of the one mask the batch's selectors and the caller's
// word make, written to (*output)[0] and returned. Otherwise the id of every
// renderer's feature mask, renderers numbered across chunks; returns 0.
int32_t GetOrCreateMaskIds(MaskIdRegistry* const* registry, const MaskSettings* settings,
                           const RendererDescriptionBatch* batch, const uint64_t* callerMask, bool single,
                           int16_t* const* output);

// 1 when a renderer's feature mask would change with the batch's description,
// when its handle type's mask lacks a bit of `requiredMask`, or when its
// instance has no slot; 0 otherwise.
int32_t AnyRendererMaskChanged(MaskIdRegistry* const* registry, const MaskSettings* settings,
                               const int32_t* const* instanceIndexes, const RendererDescriptionBatch* batch,
                               const InstanceDataStore* store, const uint64_t* requiredMask);

// The records whose flags have 0x800.
int32_t CountExtraMaskRenderers(const UnsafeArrayList* renderers);

KERNLIB_ISA_END
