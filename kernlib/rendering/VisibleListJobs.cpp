#include "kernlib/rendering/VisibleListJobs.h"

#include "kernlib/rendering/VisibleInstances.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// A split mask has at most 8 bits: the visibility byte holds it.
constexpr int32_t kMaximumSplits = 8;

// One job's draws per split, added to the view's shared records once at its
// end instead of once per batch (the sums come out the same).
class SplitTotals {
 public:
  void AddBatch(const VisibleListJobRecord& data, const DrawBatchRecord& batch, const uint16_t* codes,
                const int32_t* counts, int32_t entries) {
    uint32_t instances[kMaximumSplits] = {};
    const int32_t shift = data.layout.SplitShift();
    for (int32_t e = 0; e < entries; ++e) {
      for (uint32_t splits = uint32_t(codes[e]) >> shift; splits != 0; splits &= splits - 1) {
        const int32_t split = math::CountTrailingZeros(splits);
        draws_[split] += 1;
        instances[split] += uint32_t(counts[e]);
      }
    }
    const uint32_t primitives = uint32_t(PrimitivesPerInstance(batch.subMesh));
    for (int32_t split = 0; split < kMaximumSplits; ++split) {
      instances_[split] += instances[split];
      primitives_[split] += instances[split] * primitives;
    }
  }

  void AddTo(const VisibleListJobRecord& data) const {
    const int32_t splitCount = data.layout.splitCount < kMaximumSplits ? data.layout.splitCount : kMaximumSplits;
    for (int32_t split = 0; split < splitCount; ++split) {
      if (draws_[split] == 0 && instances_[split] == 0) continue;
      SplitDrawStats& stats = data.splitStats[data.firstSplitStats + split];
      __atomic_fetch_add(&stats.drawCommands, int32_t(draws_[split]), __ATOMIC_RELAXED);
      __atomic_fetch_add(&stats.visibleInstances, int32_t(instances_[split]), __ATOMIC_RELAXED);
      __atomic_fetch_add(&stats.primitives, int32_t(primitives_[split]), __ATOMIC_RELAXED);
    }
  }

 private:
  uint32_t draws_[kMaximumSplits] = {};
  uint32_t instances_[kMaximumSplits] = {};
  uint32_t primitives_[kMaximumSplits] = {};
};

// A job's entries waiting for their place in the view's entry list, batch
// after batch as the job built them. One reservation at the shared entry
// counter places them all: one per batch would make that counter a cache
// miss of every batch. Each batch's entries stay together and in ascending
// code order, as a reservation of its own would have placed them.
class PendingEntries {
 public:
  // Room for any one batch: it has at most kVisibilityCodes entries.
  static constexpr int32_t kCapacity = kVisibilityCodes;

  explicit PendingEntries(const VisibleListJobRecord& data) : data_(data) {}

  // Takes the codes of `present` with their counts; places the entries held
  // so far first when they would not fit.
  void Add(int32_t b, const VisibilityCodeSet& present, const int32_t* counts, int32_t entries) {
    if (entries_ + entries > kCapacity) Place();
    batches_[batchCount_] = b;
    batchEntries_[batchCount_] = entries;
    ++batchCount_;
    present.ForEach([&](int32_t code) {
      codes_[entries_] = uint16_t(code);
      counts_[entries_] = counts[code];
      ++entries_;
    });
  }
  // The entries of the batch added last.
  const uint16_t* LastCodes() const { return codes_ + entries_ - batchEntries_[batchCount_ - 1]; }
  const int32_t* LastCounts() const { return counts_ + entries_ - batchEntries_[batchCount_ - 1]; }

  void Place() {
    if (entries_ == 0) return;
    int32_t entry = __atomic_fetch_add(data_.entryCounter, entries_, __ATOMIC_RELAXED);
    int32_t held = 0;
    for (int32_t i = 0; i < batchCount_; ++i) {
      data_.batchFirstEntry[batches_[i]] = entry;
      data_.batchEntryCount[batches_[i]] = batchEntries_[i];
      for (int32_t e = 0; e < batchEntries_[i]; ++e, ++held, ++entry) {
        data_.entryCodes[entry] = codes_[held];
        data_.entryInstanceCounts[entry] = counts_[held];
      }
    }
    entries_ = 0;
    batchCount_ = 0;
  }

 private:
  const VisibleListJobRecord& data_;
  int32_t entries_ = 0;
  int32_t batchCount_ = 0;
  uint16_t codes_[kCapacity];
  int32_t counts_[kCapacity];
  int32_t batches_[kCapacity];
  int32_t batchEntries_[kCapacity];
};

void BuildBatchList(const VisibleListJobRecord& data, int32_t b, PendingEntries& pending, SplitTotals& totals) {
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
  if (codes == 0) {
    data.batchFirstEntry[b] = 0;
    data.batchEntryCount[b] = 0;
    return;
  }
  pending.Add(b, present, counts, codes);
  if (data.firstSplitStats >= 0) totals.AddBatch(data, batch, pending.LastCodes(), pending.LastCounts(), codes);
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
  PendingEntries pending(data);
  SplitTotals totals;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t b = begin; b < end; ++b) BuildBatchList(data, b, pending, totals);
  }
  pending.Place();
  if (data.firstSplitStats >= 0) totals.AddTo(data);
}
KERNLIB_KERNEL_ENTRY(BuildVisibleListsJob)

KERNLIB_ISA_END
