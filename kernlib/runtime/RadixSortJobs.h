#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// Bins per chunk: one per byte value. The bin of byte v in chunk c is
// v + kRadixBins * c.
constexpr int32_t kRadixBins = 256;
// The prefix pass splits the bins into this many groups of 16, one job index
// each.
constexpr int32_t kRadixGroups = 16;
constexpr int32_t kRadixBinsPerGroup = kRadixBins / kRadixGroups;

// The engine's record of a histogram or scatter pass over keys [0, total) in
// chunks of `chunkLength`.
struct RadixPassData {
  int32_t pass;           // 0: the key byte sorted on, 0 = least significant
  int32_t chunkLength;    // 4
  int32_t wideKeys;       // 8: non-zero = 64-bit keys, else 32-bit
  int32_t reserved12;
  const void* source;     // 16
  int32_t total;          // 24
  int32_t reserved28;
  int32_t* bins;          // 32: counts (histogram) or write cursors (scatter)
  uint64_t reserved40;
  void* destination;      // 48: scatter only
};
static_assert(__builtin_offsetof(RadixPassData, source) == 16, "engine layout");
static_assert(__builtin_offsetof(RadixPassData, total) == 24, "engine layout");
static_assert(__builtin_offsetof(RadixPassData, bins) == 32, "engine layout");
static_assert(__builtin_offsetof(RadixPassData, destination) == 48, "engine layout");

// The engine's record of the prefix pass over `chunkCount` rows of bins.
struct RadixPrefixData {
  int32_t pass;               // 0
  int32_t chunkCount;         // 4
  int32_t signedPass;         // 8: the pass whose byte is a signed top byte
  int32_t reserved12;
  uint64_t reserved16[2];
  int32_t* finisherCounter;   // 32: 0 between uses
  uint64_t reserved40;
  int32_t* groupValues;       // 48: 16 group totals, then group offsets
  uint64_t reserved56;
  int32_t* counts;            // 64: cleared by the pass
  uint64_t reserved72;
  int32_t* offsets;           // 80
};
static_assert(__builtin_offsetof(RadixPrefixData, finisherCounter) == 32, "engine layout");
static_assert(__builtin_offsetof(RadixPrefixData, groupValues) == 48, "engine layout");
static_assert(__builtin_offsetof(RadixPrefixData, counts) == 64, "engine layout");
static_assert(__builtin_offsetof(RadixPrefixData, offsets) == 80, "engine layout");

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// Job index c counts chunk c's key bytes of the pass into its 256 bins.
void RadixHistogramJobA(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);
void RadixHistogramJobB(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);

// Job index g (0..15) turns the counts of bins 16g..16g+15 of every chunk into
// offsets within the group and clears them; the last group to finish turns
// the group totals into group offsets (negative top bytes first on the signed
// pass).
void RadixPrefixJobA(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                     int32_t jobIndex);
void RadixPrefixJobB(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                     int32_t jobIndex);

// Job index c moves chunk c's keys, in order, to their bins' write cursors.
void RadixScatterJobA(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                      int32_t jobIndex);
void RadixScatterJobB(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                      int32_t jobIndex);

KERNLIB_ISA_END
