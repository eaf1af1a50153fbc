/*
 * Turns the drawn instances of each batch into one entry per distinct visibility code, with the
 * number of instances that share it. A batch is counted on the stack first, then reserves a
 * contiguous run of the shared entry arrays and records where the run starts and how long it is.
 * When statistics are on, the finished entries are read back and added to the split totals.
 * Batches finish in no fixed order, so the place of a run can differ from one execution to the
 * next.
 */
#include "kernlib/rendering/VisibleListJobs.h"

#include "kernlib/rendering/VisibleInstances.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// A split mask has at most 8 bits: the visibility byte holds it.
constexpr int32_t kMaximumSplits = 8;

void AddSplitStatistics(const VisibleListJobRecord& data, const DrawBatchRecord& batch, int32_t firstEntry,
                        int32_t entries) {
  // Totals are gathered locally, so a batch makes at most three atomic adds per split, however
  // many entries it has.
  int32_t draws[kMaximumSplits] = {};
  int32_t instances[kMaximumSplits] = {};
  const int32_t shift = data.layout.SplitShift();
  for (int32_t e = firstEntry; e < firstEntry + entries; ++e) {
    // The shift drops the flip bit and the optional bits. With both optional bits on it is 3, so
    // code 40 (0b101000) leaves 0b101 and the entry counts for splits 0 and 2.
    for (uint32_t splits = uint32_t(data.entryCodes[e]) >> shift; splits != 0; splits &= splits - 1) {
      const int32_t split = math::CountTrailingZeros(splits);
      draws[split] += 1;
      instances[split] += data.entryInstanceCounts[e];
    }
  }
  const uint32_t primitives = uint32_t(PrimitivesPerInstance(batch.subMesh));
  // Caps the loop at the size of the local arrays; mask bits at or above the split count are not
  // reported.
  const int32_t splitCount = data.layout.splitCount < kMaximumSplits ? data.layout.splitCount : kMaximumSplits;
  for (int32_t split = 0; split < splitCount; ++split) {
    if (draws[split] == 0 && instances[split] == 0) continue;
    SplitDrawStats& stats = data.splitStats[data.firstSplitStats + split];
    __atomic_fetch_add(&stats.drawCommands, draws[split], __ATOMIC_RELAXED);
    __atomic_fetch_add(&stats.visibleInstances, instances[split], __ATOMIC_RELAXED);
    // Multiplying as unsigned makes an overflow wrap instead of being undefined.
    __atomic_fetch_add(&stats.primitives, int32_t(uint32_t(instances[split]) * primitives), __ATOMIC_RELAXED);
  }
}

void BuildBatchList(const VisibleListJobRecord& data, int32_t b) {
  const DrawBatchRecord& batch = static_cast<const DrawBatchRecord*>(data.batches->pointer)[b];
  // Counters are set when a code is first seen, so only the presence set
  // needs clearing per batch.
  int32_t counts[kVisibilityCodes];
  VisibilityCodeSet present;
  present.Clear();
  int32_t codes = 0;
  ForEachDrawnInstance(data.store, batch, data.batchInstances, data.visibility, data.meshLods,
                       [&](int32_t, int32_t, int32_t code, bool) {
                         if (present.Mark(code)) {
                           counts[code] = 0;
                           ++codes;
                         }
                         ++counts[code];
                       });
  // An empty batch still writes its run, so no stale values remain, and it leaves the shared
  // counter alone.
  if (codes == 0) {
    data.batchFirstEntry[b] = 0;
    data.batchEntryCount[b] = 0;
    return;
  }
  const int32_t base = __atomic_fetch_add(data.entryCounter, codes, __ATOMIC_RELAXED);
  int32_t entry = base;
  present.ForEach([&](int32_t code) {
    data.entryCodes[entry] = uint16_t(code);
    data.entryInstanceCounts[entry] = counts[code];
    ++entry;
  });
  data.batchFirstEntry[b] = base;
  data.batchEntryCount[b] = codes;
  // Has to follow the loop above, since the statistics are read from the entries just written.
  if (data.firstSplitStats >= 0) AddSplitStatistics(data, batch, base, codes);
}

}  // namespace

// Integer division drops incomplete primitives: 10 indexes give 3 for topology 0, 4 for topology 2
// and 5 for topology 3.
int32_t PrimitivesPerInstance(const SubMeshRecord& subMesh) {
  const int32_t indexes = subMesh.indexCount;
  switch (subMesh.topology) {
    case 0:
      return indexes / 3;
    case 2:
      return (indexes / 4) * 2;
    case 3:
      return indexes / 2;
    case 4:
      // The test keeps an empty sub-mesh at 0 instead of -1.
      return indexes > 1 ? indexes - 1 : 0;
    case 5:
      return indexes;
    default:
      return 0;
  }
}

void BuildVisibleListsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const VisibleListJobRecord*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t b = begin; b < end; ++b) BuildBatchList(data, b);
  }
}
KERNLIB_KERNEL_ENTRY(BuildVisibleListsJob)

KERNLIB_ISA_END
