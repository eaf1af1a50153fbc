/*
 * Picks out the listed instances that need interpolated light probes and carries them through
 * three parallel jobs. The first packs each such instance's index, bounds centre and stored hint
 * into flat query arrays, the second interpolates over those arrays in fixed batches, and the last
 * writes one integer per query back into engineValue, the field the hints are read from. The
 * arrays must be filled before interpolation reads them.
 */
#include "kernlib/rendering/LightProbeQueries.h"

#include "kernlib/rendering/InstanceSlots.h"
#include "kernlib/rendering/RangePieces.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// One bit per index of a piece in the range mask.
constexpr int32_t kCollectPiece = 64;

// Works in two passes so that a piece makes a single reservation: the first marks qualifying
// indexes in a mask, the second writes them. The piece may hold at most 64 indexes, one per mask
// bit. With begin 128 and indexes 130 and 135 qualifying, bits 2 and 7 are set and the counter
// grows by 2; if it stood at 10, entries 10 and 11 are filled.
void CollectPiece(const CollectProbeQueriesData& data, int32_t begin, int32_t end) {
  const InstanceDataStore& store = data.store;
  uint64_t mask = 0;
  for (int32_t i = begin; i < end; ++i) {
    const int32_t slot = SlotOfInstance(store, data.instanceIndexes[i]);
    if (slot >= 0 && store.lightingIndex[slot] < 0 && TakesLightProbes(store.renderers[slot].flags)) {
      mask |= 1ull << (i - begin);
    }
  }
  if (mask == 0) return;
  // Relaxed order is enough because the counter only hands out disjoint entry ranges. Pieces may
  // land in any order, and the output arrays need room for every qualifying instance, as no bound
  // is checked here.
  int32_t entry = __atomic_fetch_add(data.queryCount, math::PopCount64(mask), __ATOMIC_RELAXED);
  for (; mask != 0; mask &= mask - 1, ++entry) {
    const int32_t i = begin + __builtin_ctzll(mask);
    const int32_t slot = SlotOfInstance(store, data.instanceIndexes[i]);
    data.outInstanceIndexes[entry] = data.instanceIndexes[i];
    data.outHints[entry] = store.engineValue[slot];
    const float* centre = store.worldBounds[slot].centre;
    data.outPositions[3 * int64_t(entry)] = centre[0];
    data.outPositions[3 * int64_t(entry) + 1] = centre[1];
    data.outPositions[3 * int64_t(entry) + 2] = centre[2];
  }
}

}  // namespace

int32_t AnyUsesLightProbes(const Int32List* instanceIndexes, const InstanceDataStore* store) {
  const uint32_t count = uint32_t(instanceIndexes->count);
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t slot = SlotOfInstance(*store, instanceIndexes->items[k]);
    if (slot >= 0 && TakesLightProbes(store->renderers[slot].flags)) return 1;
  }
  return 0;
}
KERNLIB_KERNEL_ENTRY(AnyUsesLightProbes)

void CollectProbeQueriesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const CollectProbeQueriesData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ForEachPiece(begin, end, kCollectPiece, [&](int32_t first, int32_t last) { CollectPiece(data, first, last); });
  }
}
KERNLIB_KERNEL_ENTRY(CollectProbeQueriesJob)

void QueryLightProbesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const QueryLightProbesData*>(jobData);
  const auto interpolate =
      EngineFunctionSlot<InterpolateLightProbesFunction>(EngineFunction::InterpolateLightProbes);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t j = begin; j < end; ++j) {
      // With 20 queries, job indexes 0, 1 and 2 start at 0, 8 and 16 and the last takes the
      // remaining 4; index 3 would start at 24 and is skipped.
      const int64_t first = int64_t(j) * kProbeQueryBatch;
      if (first >= data.queryCount) continue;
      const int64_t rest = data.queryCount - first;
      interpolate(data.context, data.positions + 3 * first, data.hints + first,
                  data.coefficients + kProbeCoefficients * first, data.occlusion + kProbeOcclusionValues * first,
                  int32_t(rest < kProbeQueryBatch ? rest : kProbeQueryBatch));
    }
  }
}
KERNLIB_KERNEL_ENTRY(QueryLightProbesJob)

void ScatterProbeResultsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const ScatterProbeResultsData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t slot = SlotOfInstance(data.store, data.instanceIndexes[i]);
      // An instance that no longer resolves to a slot loses its result.
      if (slot >= 0) data.store.engineValue[slot] = data.values[i];
    }
  }
}
KERNLIB_KERNEL_ENTRY(ScatterProbeResultsJob)

KERNLIB_ISA_END
