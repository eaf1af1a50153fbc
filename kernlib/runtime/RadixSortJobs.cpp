/*
 * Performs one byte's step of a parallel radix sort in three passes: the histogram counts key
 * bytes per chunk, the prefix pass turns counts into offsets, and the scatter moves the keys. Each
 * pass needs the finished results of the one before. Chunks and groups work on their own bin
 * entries; the prefix groups meet only at the finisher counter, where the last one combines the
 * totals. The A and B entries run the same code.
 */
#include "kernlib/runtime/RadixSortJobs.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// The keys [start, end) of one chunk, or an empty span past the end.
struct ChunkSpan {
  int64_t start;
  int64_t end;
};

// With length 100 and total 250, chunk 2 is [200, 250) and chunk 3 is [300, 250), which the key
// loops treat as empty.
inline ChunkSpan ChunkKeys(int32_t chunk, int64_t length, int64_t total) {
  const int64_t start = chunk * length;
  const int64_t end = start + length < total ? start + length : total;
  return {start, end};
}

// Adds to what the bins already hold, so they must be zero on entry.
template <typename Key>
void CountBytes(const Key* keys, ChunkSpan span, uint32_t shift, int32_t* bins) {
  for (int64_t i = span.start; i < span.end; ++i) ++bins[(keys[i] >> shift) & 0xFF];
}

// Keys are read in ascending order and cursors only move up, so keys with equal bytes keep their
// order, which later passes rely on. Cursors must be final destination indexes on entry: no group
// offset is added here.
template <typename Key>
void ScatterKeys(const Key* keys, ChunkSpan span, uint32_t shift, int32_t* cursors, Key* out) {
  for (int64_t i = span.start; i < span.end; ++i) {
    const Key key = keys[i];
    out[cursors[(key >> shift) & 0xFF]++] = key;
  }
}

inline uint32_t ByteShift(const RadixPassData& data) {
  // The mask keeps the shift inside the key: pass 5 gives 40 for wide keys, but 40 & 24 = 8 for
  // narrow ones.
  return 8u * static_cast<uint32_t>(data.pass) & (data.wideKeys ? 56u : 24u);
}

void RadixHistogram(const RadixPassData& data, JobRangeRecord* ranges, int32_t jobIndex) {
  const uint32_t shift = ByteShift(data);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    if (data.chunkLength <= 0) continue;
    for (int32_t chunk = begin; chunk < end; ++chunk) {
      const ChunkSpan span = ChunkKeys(chunk, data.chunkLength, data.total);
      int32_t* bins = data.bins + static_cast<int64_t>(kRadixBins) * chunk;
      if (data.wideKeys) {
        CountBytes(static_cast<const uint64_t*>(data.source), span, shift, bins);
      } else {
        CountBytes(static_cast<const uint32_t*>(data.source), span, shift, bins);
      }
    }
  }
}

void RadixScatter(const RadixPassData& data, JobRangeRecord* ranges, int32_t jobIndex) {
  const uint32_t shift = ByteShift(data);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    if (data.chunkLength <= 0) continue;
    for (int32_t chunk = begin; chunk < end; ++chunk) {
      const ChunkSpan span = ChunkKeys(chunk, data.chunkLength, data.total);
      int32_t* cursors = data.bins + static_cast<int64_t>(kRadixBins) * chunk;
      if (data.wideKeys) {
        ScatterKeys(static_cast<const uint64_t*>(data.source), span, shift, cursors,
                    static_cast<uint64_t*>(data.destination));
      } else {
        ScatterKeys(static_cast<const uint32_t*>(data.source), span, shift, cursors,
                    static_cast<uint32_t*>(data.destination));
      }
    }
  }
}

// Run by the job that completed the sixteenth group: group totals become
// exclusive group offsets.
void FinishGroupOffsets(const RadixPrefixData& data) {
  int32_t* groups = data.groupValues;
  // Groups 8..15 hold bytes 128..255, negative on the signed pass, so they come first. With totals
  // of 5 in group 0 and 3 in group 8, group 8 gets offset 0 and group 0 gets 3.
  const int32_t first = data.pass == data.signedPass ? kRadixGroups / 2 : 0;
  int32_t running = 0;
  for (int32_t k = 0; k < kRadixGroups; ++k) {
    const int32_t g = (first + k) % kRadixGroups;
    const int32_t total = groups[g];
    groups[g] = running;
    running += total;
  }
}

void RadixPrefix(const RadixPrefixData& data, JobRangeRecord* ranges, int32_t jobIndex) {
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t group = begin; group < end; ++group) {
      int32_t running = 0;
      const int32_t firstBin = kRadixBinsPerGroup * group;
      for (int32_t bin = firstBin; bin < firstBin + kRadixBinsPerGroup; ++bin) {
        // Walking the chunks inside each bin keeps earlier chunks' keys first: counts of 2 and 3
        // for bin 0 give offsets 0 and 2, and bin 1 starts at 5. `counts` and `offsets` must not
        // overlap, as a count is read after its offset is written.
        for (int32_t chunk = 0; chunk < data.chunkCount; ++chunk) {
          const int64_t at = bin + static_cast<int64_t>(kRadixBins) * chunk;
          data.offsets[at] = running;
          running += data.counts[at];
          data.counts[at] = 0;
        }
      }
      data.groupValues[group] = running;
      // Release publishes this group's total; the sixteenth increment
      // acquires all of them.
      if (__atomic_fetch_add(data.finisherCounter, 1, __ATOMIC_ACQ_REL) == kRadixGroups - 1) {
        FinishGroupOffsets(data);
        // Reset only after the group offsets are in place, so the next use counts from 0 again.
        __atomic_store_n(data.finisherCounter, 0, __ATOMIC_RELEASE);
      }
    }
  }
}

}  // namespace

void RadixHistogramJobA(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  RadixHistogram(*static_cast<const RadixPassData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(RadixHistogramJobA)

void RadixHistogramJobB(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  RadixHistogram(*static_cast<const RadixPassData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(RadixHistogramJobB)

void RadixPrefixJobA(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  RadixPrefix(*static_cast<const RadixPrefixData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(RadixPrefixJobA)

void RadixPrefixJobB(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  RadixPrefix(*static_cast<const RadixPrefixData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(RadixPrefixJobB)

void RadixScatterJobA(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  RadixScatter(*static_cast<const RadixPassData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(RadixScatterJobA)

void RadixScatterJobB(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  RadixScatter(*static_cast<const RadixPassData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(RadixScatterJobB)

KERNLIB_ISA_END
