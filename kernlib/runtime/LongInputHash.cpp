/*
 * Computes 64-bit and 128-bit XXH3 hashes, optionally copying the input as it is read. Inputs up
 * to kXxh3MidSizeMax are copied first and then handed to the short-input functions. Longer ones
 * run through eight 64-bit accumulators: 64-byte stripes are added in, a scramble closes each
 * block but the last, and a merge folds the accumulators into the result. The vector width is
 * fixed at compile time; both widths give the same values because every operation stays within
 * 128-bit halves.
 */
#include "kernlib/runtime/LongInputHash.h"

#include <immintrin.h>

#include "kernlib/runtime/Xxh3Primitives.h"
#include "kernlib/runtime/Xxh3ShortInput.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr uint64_t kStripeBytes = 64;
// Each stripe moves the secret window on by 8 bytes, so a 192-byte secret gives (192 - 64) / 8 =
// 16 stripes and blocks of 1024 bytes.
constexpr uint64_t kStripesPerBlock = (kXxh3SecretSize - kStripeBytes) / 8;
constexpr uint64_t kBlockBytes = kStripeBytes * kStripesPerBlock;
// 121 for a 192-byte secret: not a multiple of 8, so the last stripe never reuses the window of a
// regular one.
constexpr uint64_t kLastStripeSecretOffset = kXxh3SecretSize - kStripeBytes - 7;
constexpr uint64_t kMergeSecretOffset = 11;

// The eight accumulators in vector registers: two 256-bit lanes in the AVX2
// set, four 128-bit lanes in the SSE2 set.
#if defined(__AVX2__)
using Lane = __m256i;
constexpr int kLanes = 2;
inline Lane Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Lane*>(p)); }
inline void Store(uint8_t* p, Lane v) { _mm256_storeu_si256(reinterpret_cast<Lane*>(p), v); }
inline Lane Xor(Lane a, Lane b) { return _mm256_xor_si256(a, b); }
inline Lane Add64(Lane a, Lane b) { return _mm256_add_epi64(a, b); }
// Brings the upper 32 bits of each 64-bit word into the low half, the only half MulLow32 reads;
// what lands in the upper half does not matter.
inline Lane HighHalves(Lane v) { return _mm256_shuffle_epi32(v, _MM_SHUFFLE(0, 3, 0, 1)); }
// Exchanges the two 64-bit words in each 128-bit half, which gives the i ^ 1 pairing in
// Accumulate.
inline Lane SwapWords(Lane v) { return _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); }
inline Lane MulLow32(Lane a, Lane b) { return _mm256_mul_epu32(a, b); }
inline Lane ShiftRight64(Lane v, int n) { return _mm256_srli_epi64(v, n); }
inline Lane ShiftLeft64(Lane v, int n) { return _mm256_slli_epi64(v, n); }
inline Lane Broadcast32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
#else
using Lane = __m128i;
constexpr int kLanes = 4;
inline Lane Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Lane*>(p)); }
inline void Store(uint8_t* p, Lane v) { _mm_storeu_si128(reinterpret_cast<Lane*>(p), v); }
inline Lane Xor(Lane a, Lane b) { return _mm_xor_si128(a, b); }
inline Lane Add64(Lane a, Lane b) { return _mm_add_epi64(a, b); }
inline Lane HighHalves(Lane v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 3, 0, 1)); }
inline Lane SwapWords(Lane v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); }
inline Lane MulLow32(Lane a, Lane b) { return _mm_mul_epu32(a, b); }
inline Lane ShiftRight64(Lane v, int n) { return _mm_srli_epi64(v, n); }
inline Lane ShiftLeft64(Lane v, int n) { return _mm_slli_epi64(v, n); }
inline Lane Broadcast32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
#endif
// kLanes * kLaneBytes is 64 for both widths, so a loop over the lanes covers exactly one stripe.
constexpr int kLaneBytes = static_cast<int>(sizeof(Lane));

struct Accumulators {
  Lane lanes[kLanes];

  // One stripe: acc[i ^ 1] += word i; acc[i] += lo32(key) * hi32(key) with
  // key = word i ^ secret word i. With Copy, the stripe is also stored.
  template <bool Copy>
  inline void Accumulate(const uint8_t* stripe, const uint8_t* secret, uint8_t* destination) {
    for (int k = 0; k < kLanes; ++k) {
      const Lane data = Load(stripe + k * kLaneBytes);
      if (Copy) Store(destination + k * kLaneBytes, data);
      const Lane key = Xor(data, Load(secret + k * kLaneBytes));
      const Lane product = MulLow32(key, HighHalves(key));
      // Adding the raw data to the neighbouring word keeps the input in the sum even where half of
      // the key is zero and the product vanishes.
      lanes[k] = Add64(lanes[k], Add64(product, SwapWords(data)));
    }
  }

  // acc = (acc ^ (acc >> 47) ^ secret) * PRIME32_1, in 32-bit halves.
  inline void Scramble(const uint8_t* secret) {
    const Lane prime = Broadcast32(static_cast<uint32_t>(kXxhPrime32_1));
    for (int k = 0; k < kLanes; ++k) {
      const Lane mixed = Xor(Xor(lanes[k], ShiftRight64(lanes[k], 47)),
                             Load(secret + k * kLaneBytes));
      // Neither instruction set has a 64-bit low multiply, so the product modulo 2^64 is built as
      // low * prime + ((high * prime) << 32).
      const Lane low = MulLow32(mixed, prime);
      const Lane high = MulLow32(HighHalves(mixed), prime);
      lanes[k] = Add64(low, ShiftLeft64(high, 32));
    }
  }

  void Words(uint64_t out[8]) const {
    for (int k = 0; k < kLanes; ++k) Store(reinterpret_cast<uint8_t*>(out) + k * kLaneBytes, lanes[k]);
  }
};

Accumulators InitialAccumulators() {
  alignas(32) static const uint64_t kInitial[8] = {
      kXxhPrime32_3, kXxhPrime64_1, kXxhPrime64_2, kXxhPrime64_3,
      kXxhPrime64_4, kXxhPrime32_2, kXxhPrime64_5, kXxhPrime32_1};
  Accumulators acc;
  for (int k = 0; k < kLanes; ++k) {
    acc.lanes[k] = Load(reinterpret_cast<const uint8_t*>(kInitial) + k * kLaneBytes);
  }
  return acc;
}

// Runs the stripes of an input longer than 240 bytes into the accumulators,
// copying each stripe as it is read and the bytes after the last whole
// stripe at the end.
template <bool Copy>
Accumulators AccumulateInput(const uint8_t* input, uint8_t* destination, uint64_t length,
                             const uint8_t* secret) {
  Accumulators acc = InitialAccumulators();
  // The - 1 keeps the final block out of this loop even when it is full, so no scramble follows
  // it: 1024 bytes give 0 blocks, 1025 give 1.
  const uint64_t blocks = (length - 1) / kBlockBytes;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t at = b * kBlockBytes;
    for (uint64_t s = 0; s < kStripesPerBlock; ++s) {
      const uint64_t stripe = at + s * kStripeBytes;
      acc.Accumulate<Copy>(input + stripe, secret + 8 * s, destination + stripe);
    }
    acc.Scramble(secret + kXxh3SecretSize - kStripeBytes);
  }
  const uint64_t lastBlock = blocks * kBlockBytes;
  // At least one byte is again held back for the last stripe: 300 bytes give 299 / 64 = 4 stripes,
  // covering bytes 0..255.
  const uint64_t stripes = (length - 1 - lastBlock) / kStripeBytes;
  for (uint64_t s = 0; s < stripes; ++s) {
    const uint64_t stripe = lastBlock + s * kStripeBytes;
    acc.Accumulate<Copy>(input + stripe, secret + 8 * s, destination + stripe);
  }
  // The last 64 bytes may overlap stripes already added: for 300 bytes they start at 236. They are
  // not stored here, since the copy below writes whatever the stripes left over.
  acc.Accumulate<false>(input + length - kStripeBytes, secret + kLastStripeSecretOffset, nullptr);
  if (Copy) {
    // Between 1 and 64 bytes remain, 44 of them for a length of 300.
    const uint64_t copied = lastBlock + stripes * kStripeBytes;
    __builtin_memcpy(destination + copied, input + copied, length - copied);
  }
  return acc;
}

Accumulators AccumulateLongInput(const uint8_t* input, uint8_t* destination, uint64_t length,
                                 const uint8_t* secret) {
  return destination ? AccumulateInput<true>(input, destination, length, secret)
                     : AccumulateInput<false>(input, nullptr, length, secret);
}

// Each step keys two accumulators with 16 secret bytes, so 64 bytes must be readable at `secret`.
// The accumulators stay unchanged, which lets the 128-bit hash merge them twice.
uint64_t MergeAccumulators(const Accumulators& acc, const uint8_t* secret, uint64_t start) {
  uint64_t words[8];
  acc.Words(words);
  uint64_t result = start;
  for (int i = 0; i < 4; ++i) {
    result += FoldedMultiply(words[2 * i] ^ Read64(secret + 16 * i),
                             words[2 * i + 1] ^ Read64(secret + 16 * i + 8));
  }
  return Xxh3Avalanche(result);
}

}  // namespace

uint64_t LongInputHash64(const void* input, void* destination, uint64_t length,
                         const void* secret) {
  const auto* in = static_cast<const uint8_t*>(input);
  const auto* key = static_cast<const uint8_t*>(secret);
  if (length <= kXxh3MidSizeMax) {
    if (destination) __builtin_memcpy(destination, in, length);
    return Xxh3ShortHash64(in, length, key);
  }
  const Accumulators acc =
      AccumulateLongInput(in, static_cast<uint8_t*>(destination), length, key);
  return MergeAccumulators(acc, key + kMergeSecretOffset, length * kXxhPrime64_1);
}
KERNLIB_KERNEL_ENTRY(LongInputHash64)

void* LongInputHash128(const void* input, void* destination, uint64_t length, const void* secret,
                       void* result) {
  const auto* in = static_cast<const uint8_t*>(input);
  const auto* key = static_cast<const uint8_t*>(secret);
  Hash128 hash;
  if (length <= kXxh3MidSizeMax) {
    if (destination) __builtin_memcpy(destination, in, length);
    hash = Xxh3ShortHash128(in, length, key);
  } else {
    const Accumulators acc =
        AccumulateLongInput(in, static_cast<uint8_t*>(destination), length, key);
    hash.low = MergeAccumulators(acc, key + kMergeSecretOffset, length * kXxhPrime64_1);
    // The high half differs from the low one only in its secret window, at byte 117 of 192, and
    // its start value.
    hash.high = MergeAccumulators(acc, key + kXxh3SecretSize - kStripeBytes - kMergeSecretOffset,
                                  ~(length * kXxhPrime64_2));
  }
  auto* out = static_cast<uint64_t*>(result);
  out[0] = hash.low;
  out[1] = hash.high;
  return result;
}
KERNLIB_KERNEL_ENTRY(LongInputHash128)

KERNLIB_ISA_END
