/*
 * Gives each distinct 64-bit feature mask a small integer id and works out which mask a renderer
 * needs. A mask is computed from renderer flags and the sign of the lighting index, then looked up
 * in the registry, which creates an id on first sight. The registry holds four views that creation
 * fills together: mask to id, id to mask, bit to ids and id to bits. The batch functions either
 * assign ids to described renderers or test whether new descriptions would still fit the ids that
 * instances already carry.
 */
#include "kernlib/rendering/MaskIds.h"

#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/KernelMath.h"

KERNLIB_ISA_BEGIN
namespace {

// Only the low 6 bits of the number count, so 64 wraps to bit 0; a shift by 64 or more would be
// undefined.
uint64_t Bit(uint8_t number) { return uint64_t(1) << (number & 63); }

// A new list header of uint16 bit numbers, one per set bit of `mask`.
UnsafeArrayList* NewBitNumberList(uint64_t mask) {
  UnsafeArrayList* list = UnsafeArrayList::NewHeader(kLongLivedAllocator);
  if (list == nullptr) return nullptr;
  const int32_t bits = math::PopCount64(mask);
  // A mask has at most 64 set bits, so 32 or 64 entries always suffice and the loop below can
  // append without checking capacity.
  UnsafeArrayList::ChangeCapacity<2, 2>(list, &list->allocator, bits > 32 ? 64 : 32);
  if (list->pointer == nullptr) {
    UnsafeArrayList::FreeHeader(list, kLongLivedAllocator);
    return nullptr;
  }
  auto* numbers = static_cast<uint16_t*>(list->pointer);
  // Clears the lowest set bit each round, so numbers come out ascending: mask 0b1010 gives 1, then
  // 3.
  for (uint64_t rest = mask; rest != 0; rest &= rest - 1) numbers[list->length++] = uint16_t(__builtin_ctzll(rest));
  return list;
}

// Stores `bits` as the bit-number list of `id`, growing the per-id list.
bool StoreBitsOfId(UnsafeArrayList* bitsOfId, int32_t id, UnsafeArrayList* bits) {
  if (bitsOfId->capacity < id + 1) {
    UnsafeArrayList::ChangeCapacity<8, 8>(bitsOfId, &bitsOfId->allocator,
                                          UnsafeArrayList::GrownCapacity(id + 1, 8));
    if (bitsOfId->capacity < id + 1) return false;
  }
  auto** lists = static_cast<UnsafeArrayList**>(bitsOfId->pointer);
  // Ids skipped over get null lists, so that no entry below the new length is left unset. With
  // length 3 and id 5, entries 3 to 5 are nulled, the length becomes 6 and entry 5 is then filled.
  for (int32_t i = bitsOfId->length; i < id + 1; ++i) lists[i] = nullptr;
  if (bitsOfId->length < id + 1) bitsOfId->length = id + 1;
  lists[id] = bits;
  return true;
}

// Registers a mask that the caller has already failed to find; nothing here tests for duplicates.
// Returns -1 when the id limit is reached or the bit list cannot be allocated. Both tests come
// before the id is taken, so a failure there uses up no id.
int32_t CreateMaskId(MaskIdRegistry* registry, uint64_t mask) {
  if (IndexAllocator::Peek(&registry->ids) >= MaskIdRegistry::kMaximumIds) return -1;
  UnsafeArrayList* bits = NewBitNumberList(mask);
  if (bits == nullptr) return -1;
  const int32_t id = IndexAllocator::Take(&registry->ids);
  const uint16_t id16 = uint16_t(id);

  auto* bitRecords = static_cast<MaskIdRegistry::BitRecord*>(registry->idsOfBit->pointer);
  const auto* numbers = bits->Items<const uint16_t>();
  for (int32_t k = 0; k < bits->length; ++k) {
    // A bit number past the end of idsOfBit gets no reverse entry, though the mask itself is still
    // registered with that bit.
    if (numbers[k] < registry->idsOfBit->length) UnsafeArrayList::Append<2, 2>(&bitRecords[numbers[k]].ids, &id16);
  }
  StoreBitsOfId(registry->bitsOfId, id, bits);

  const AllocatorRef toId = registry->idOfMaskAllocator;
  const AllocatorRef toMask = registry->maskOfIdAllocator;
  // The key rules given here must match those of the lookups in MaskIdOf and MaskOfId, or the
  // entries would not be found again.
  UnsafeConcurrentHashTable::AddEntry<FoldedKey64, 2>(registry->idOfMask, mask, &id16, false, toId.index,
                                                      toId.version);
  UnsafeConcurrentHashTable::AddEntry<MaskedKeyI16, 8>(registry->maskOfId, int16_t(id), &mask, false,
                                                       toMask.index, toMask.version);
  return id;
}

// The mask of handle type `type` in the registry, 0 when it has none.
uint64_t MaskOfId(const MaskIdRegistry& registry, int32_t type) {
  // The id is narrowed to int16 just as when the entry was added, so that both sides hash and
  // compare the same key.
  const int32_t entry = UnsafeConcurrentHashTable::Find<MaskedKeyI16>(registry.maskOfId, int16_t(type));
  uint64_t mask = 0;
  if (entry >= 0) __builtin_memcpy(&mask, registry.maskOfId->ValueAt(entry, 8), 8);
  return mask;
}

// Calls `visit(n, flags, lightingIndex)` for every renderer of the batch,
// n counting across chunks; missing arrays give `visit` no value (the
// bool is false).
template <typename Visit>
bool ForEachDescribedRenderer(const RendererDescriptionBatch& batch, Visit visit) {
  // Chunk lengths come from rendererIds, so any record or lighting array present must be at least
  // as long in each chunk. With chunks of 3 and 2 renderers, the second chunk starts at n = 3. The
  // walk ends at the first visit that returns false.
  const bool hasRecords = (batch.flags & RendererDescriptionBatch::kHasRendererRecords) != 0;
  const bool hasLighting = (batch.flags & RendererDescriptionBatch::kHasLightingIndexes) != 0;
  int32_t n = 0;
  for (int32_t c = 0; c < batch.chunkCount; ++c) {
    const int32_t count = batch.rendererIds[c].length;
    const RendererRecord* records = hasRecords ? batch.rendererRecords[c].Items<const RendererRecord>() : nullptr;
    const int16_t* lighting = hasLighting ? batch.lightingIndexes[c].Items<const int16_t>() : nullptr;
    for (int32_t r = 0; r < count; ++r, ++n) {
      if (!visit(n, records != nullptr ? &records[r].flags : nullptr, lighting != nullptr ? &lighting[r] : nullptr)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// A lighting index takes precedence over light probes, and only its sign matters: indexes 0 and 7
// give the same mask. With base mask 1 and lighting bit 4, either gives 0x11, plus the extra mask
// if the flag is set.
uint64_t FeatureMaskOf(uint16_t rendererFlags, int16_t lightingIndex, const MaskSettings& settings) {
  uint64_t mask = settings.baseMask;
  if (lightingIndex >= 0) {
    mask |= Bit(settings.lightingIndexBit);
  } else if (TakesLightProbes(rendererFlags)) {
    mask |= Bit(settings.lightProbeBit);
  }
  if ((rendererFlags & kFlag800) != 0) mask |= settings.extraMask;
  return mask;
}

// May add to the registry, so it is not a pure lookup. A failed creation comes back as -1, while a
// found id is read as unsigned 16-bit.
int32_t MaskIdOf(MaskIdRegistry* registry, uint64_t mask) {
  const int32_t entry = UnsafeConcurrentHashTable::Find<FoldedKey64>(registry->idOfMask, mask);
  if (entry < 0) return CreateMaskId(registry, mask);
  uint16_t id = 0;
  __builtin_memcpy(&id, registry->idOfMask->ValueAt(entry, 2), 2);
  return id;
}

int32_t GetOrCreateMaskIds(MaskIdRegistry* const* registry, const MaskSettings* settings,
                           const RendererDescriptionBatch* batch, const uint64_t* callerMask, bool single,
                           int16_t* const* output) {
  // The single path takes its lighting choice from two batch fields instead of the arrays, does
  // not apply the extra mask, and both stores and returns the id. The batch path returns 0 and
  // delivers ids only through the output.
  if (single) {
    uint64_t mask = settings->baseMask;
    if (batch->singleWithLightingIndex == 1) {
      mask |= Bit(settings->lightingIndexBit);
    } else if (batch->singleWithLightProbe == 1) {
      mask |= Bit(settings->lightProbeBit);
    }
    const int32_t id = MaskIdOf(*registry, mask | *callerMask);
    (*output)[0] = int16_t(id);
    return id;
  }
  ForEachDescribedRenderer(*batch, [&](int32_t n, const uint16_t* flags, const int16_t* lighting) {
    const int16_t lightingIndex = lighting != nullptr && *lighting >= 0 ? *lighting : -1;
    const uint64_t mask = FeatureMaskOf(flags != nullptr ? *flags : kDefaultRenderer.flags, lightingIndex, *settings);
    (*output)[n] = int16_t(MaskIdOf(*registry, mask | *callerMask));
    return true;
  });
  return 0;
}

// Returns 1 as soon as one renderer has no slot, would get a different feature mask, or has a type
// whose mask lacks a required bit; 0 means all passed, including an empty batch.
int32_t AnyRendererMaskChanged(MaskIdRegistry* const* registry, const MaskSettings* settings,
                               const int32_t* const* instanceIndexes, const RendererDescriptionBatch* batch,
                               const InstanceDataStore* store, const uint64_t* requiredMask) {
  const bool allPassed = ForEachDescribedRenderer(*batch, [&](int32_t n, const uint16_t* flags,
                                                              const int16_t* lighting) {
    const int32_t slot = SlotOfInstance(*store, (*instanceIndexes)[n]);
    if (slot < 0) return false;
    const uint16_t slotFlags = store->renderers[slot].flags;
    const int16_t slotLighting = store->lightingIndex[slot];
    const uint64_t before = FeatureMaskOf(slotFlags, slotLighting, *settings);
    // A missing array falls back to the stored value, so data that was not supplied never counts
    // as a change.
    const uint64_t after = FeatureMaskOf(flags != nullptr ? *flags : slotFlags,
                                         lighting != nullptr ? *lighting : slotLighting, *settings);
    // Masks are compared rather than raw values: a lighting index going from 3 to 5 is no change,
    // while 3 to -1 swaps the lighting bit for the probe bit or none.
    if (before != after) return false;
    // The handle's type bits serve as the mask id. An unregistered type yields mask 0, which
    // passes only when nothing is required.
    const uint64_t typeMask = MaskOfId(**registry, store->handle[slot] & kHandleTypeMask);
    return (typeMask & *requiredMask) == *requiredMask;
  });
  return allPassed ? 0 : 1;
}

int32_t CountExtraMaskRenderers(const UnsafeArrayList* renderers) {
  const auto* records = renderers->Items<const RendererRecord>();
  int32_t count = 0;
  // Tests the same flag that makes FeatureMaskOf add the extra mask.
  for (int32_t i = 0; i < renderers->length; ++i) count += (records[i].flags & kFlag800) != 0 ? 1 : 0;
  return count;
}

KERNLIB_KERNEL_ENTRY(GetOrCreateMaskIds)
KERNLIB_KERNEL_ENTRY(AnyRendererMaskChanged)
KERNLIB_KERNEL_ENTRY(CountExtraMaskRenderers)

KERNLIB_ISA_END
