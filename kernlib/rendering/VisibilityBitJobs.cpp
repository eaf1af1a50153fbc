/*
 * Three parallel jobs over bit sets packed in 64-bit words: one gathers bits through an index
 * table, one lists the bits that have gone since the stored state, one marks and lists newly
 * qualifying slots. Each takes ranges until none are left. The two slot jobs split a range into
 * pieces within one word, as neighbouring ranges can meet inside a word. The two listing jobs
 * reserve output space with one atomic add per word or piece, so a group's entries stay together
 * while the order of groups varies between runs.
 */
#include "kernlib/rendering/VisibilityBitJobs.h"

#include "kernlib/rendering/RangePieces.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// A negative index reads as a clear bit, so slots without a source need no check by the caller.
bool BitOf(const uint64_t* words, int32_t index) {
  return index >= 0 && (__atomic_load_n(&words[index >> 6], __ATOMIC_RELAXED) >> (index & 63) & 1) != 0;
}

// The bits of [first, end) within their word.
uint64_t PieceMask(int32_t first, int32_t end) {
  // Slots 70 to 72 give 3 bits: low is 7, shifted by 70 & 63 = 6 to 0x1C0. A full word is handled
  // apart because shifting by 64 is undefined.
  const int32_t bits = end - first;
  const uint64_t low = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  return low << (first & 63);
}

// Replaces the bits of `mask` in `word`; other ranges may own its other bits.
void StoreMasked(uint64_t* word, uint64_t mask, uint64_t bits) {
  if (mask == ~0ull) {
    __atomic_store_n(word, bits, __ATOMIC_RELAXED);
    return;
  }
  uint64_t expected = __atomic_load_n(word, __ATOMIC_RELAXED);
  // A failed exchange reloads `expected`, so the merge is redone on the other range's latest bits.
  while (!__atomic_compare_exchange_n(word, &expected, (expected & ~mask) | (bits & mask), true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
  }
}

uint64_t ValidBits(int32_t bitCount, int32_t word) {
  // With 130 bits, word 1 is fully valid, word 2 keeps its low 2 bits and word 3 none.
  const int64_t valid = int64_t(bitCount) - int64_t(word) * 64;
  if (valid <= 0) return 0;
  return valid >= 64 ? ~0ull : (1ull << valid) - 1;
}

}  // namespace

void GatherVisibilityBitsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const GatherVisibilityBitsData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ForEachWordPiece(begin, end, [&](int32_t word, int32_t first, int32_t pieceEnd) {
      uint64_t bits = 0;
      for (int32_t s = first; s < pieceEnd; ++s) {
        bits |= uint64_t(BitOf(data.sourceBits, data.sourceIndex[s])) << (s & 63);
      }
      // A range that starts a block owns its word (the last block's range
      // ends early); only one that starts inside a block shares the word.
      StoreMasked(&data.destination[word], (first & 63) == 0 ? ~0ull : PieceMask(first, pieceEnd), bits);
    });
  }
}
KERNLIB_KERNEL_ENTRY(GatherVisibilityBitsJob)

void CollectClearedBitsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const CollectClearedBitsData*>(jobData);
  const int32_t bitCount = *data.bitCount;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) {
      const uint64_t valid = ValidBits(bitCount, i);
      const uint64_t current = data.currentWords[i];
      // Must precede the store below, which overwrites the old state. Stored 1110 with current
      // 0100 collects 1010 and leaves 0100 stored. These are plain accesses, so a word must belong
      // to one range only.
      const uint64_t collected = valid & data.storedWords[i] & ~current;
      data.storedWords[i] = valid & current;
      data.currentWords[i] = 0;
      if (collected == 0) continue;
      int32_t p =
          data.outputBase + __atomic_fetch_add(data.outputCounter, math::PopCount64(collected), __ATOMIC_RELAXED);
      for (uint64_t bits = collected; bits != 0; bits &= bits - 1) {
        data.output[p++] = data.valueOfBit[int64_t(i) * 64 + math::CountTrailingZeros(bits)];
      }
    }
  }
}
KERNLIB_KERNEL_ENTRY(CollectClearedBitsJob)

void SelectNewFlaggedJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const SelectNewFlaggedData*>(jobData);
  const InstanceDataStore& store = data.store;
  const bool wanted = data.invert == 0;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    ForEachWordPiece(begin, end, [&](int32_t word, int32_t first, int32_t pieceEnd) {
      const uint64_t marked = __atomic_load_n(&data.markedWords[word], __ATOMIC_RELAXED);
      uint64_t selected = 0;
      for (int32_t i = first; i < pieceEnd; ++i) {
        const uint64_t bit = 1ull << (i & 63);
        if ((store.renderers[i].flags & kFlag800) == 0 || (marked & bit) != 0) continue;
        if (!BitOf(data.bitsByIndex, store.instanceIndex[i]) || StoreBit(store.engineFlag, i) != wanted) continue;
        selected |= bit;
      }
      if (selected == 0) return;
      // An atomic OR keeps marks that other ranges set in the same word meanwhile.
      __atomic_fetch_or(&data.markedWords[word], selected, __ATOMIC_RELAXED);
      // One position serves both output arrays, keeping id and index paired.
      int32_t p = __atomic_fetch_add(data.outputCounter, math::PopCount64(selected), __ATOMIC_RELAXED);
      for (uint64_t bits = selected; bits != 0; bits &= bits - 1) {
        const int32_t i = word * 64 + math::CountTrailingZeros(bits);
        data.outValues[p] = store.rendererId[i];
        data.outIndexes[p] = store.instanceIndex[i];
        ++p;
      }
    });
  }
}
KERNLIB_KERNEL_ENTRY(SelectNewFlaggedJob)

KERNLIB_ISA_END
