/*
 * Packs flag bytes into a bit array, one 64-bit word at a time. Each range taken from the
 * work-stealing scheduler is cut at word boundaries: whole words go through the vector mask,
 * partial ones through a bit loop. Either mask is then ORed atomically into the output.
 */
#include "kernlib/runtime/PackBoolsToBitsJob.h"

#include <immintrin.h>

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// Bit k set for every non-zero byte k of the 64 flags.
inline uint64_t NonZeroMask64(const uint8_t* flags) {
#if defined(__AVX2__)
  const __m256i zero = _mm256_setzero_si256();
  const auto* in = reinterpret_cast<const __m256i*>(flags);
  // The unsigned cast stops a set bit 31 from sign-extending into the upper half. The compare
  // marks zero bytes, hence the inversion on return.
  const uint64_t low = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(in), zero)));
  const uint64_t high = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(in + 1), zero)));
  return ~(low | high << 32);
#else
  const __m128i zero = _mm_setzero_si128();
  const auto* in = reinterpret_cast<const __m128i*>(flags);
  uint64_t zeros = 0;
  for (int k = 0; k < 4; ++k) {
    const uint32_t bits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(in + k), zero)));
    zeros |= static_cast<uint64_t>(bits) << (16 * k);
  }
  return ~zeros;
#endif
}

}  // namespace

void PackBoolsToBitsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const PackBoolsData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    int64_t item = begin;
    while (item < end) {
      const int64_t word = item / 64;
      // A range of [10, 130) is cut into 10..63, 64..127 and 128..129; only the middle piece is a
      // whole word.
      const int64_t wordEnd = (word + 1) * 64 < end ? (word + 1) * 64 : end;
      uint64_t mask = 0;
      if (item == word * 64 && wordEnd == item + 64) {
        mask = NonZeroMask64(data.flags + item);
      } else {
        for (int64_t i = item; i < wordEnd; ++i) {
          if (data.flags[i] != 0) mask |= uint64_t{1} << (i % 64);
        }
      }
      if (mask != 0) __atomic_fetch_or(&data.words[word], mask, __ATOMIC_RELAXED);
      item = wordEnd;
    }
  }
}
KERNLIB_KERNEL_ENTRY(PackBoolsToBitsJob)

KERNLIB_ISA_END
