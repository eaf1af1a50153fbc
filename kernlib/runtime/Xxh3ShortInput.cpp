/*
 * Computes 64-bit and 128-bit XXH3 hashes of short inputs, choosing a formula by length: 0, 1 to
 * 3, 4 to 8, 9 to 16, 17 to 128, or 129 to 240 bytes. The exported functions split at 16 bytes and
 * leave the finer choice to the helpers, without checking the upper limit. Reads from the front
 * and the back may overlap, which covers the whole input without going outside it. The longest
 * paths read the first 135 bytes of the secret.
 */
#include "kernlib/runtime/Xxh3ShortInput.h"

#include "kernlib/runtime/Xxh3Primitives.h"

KERNLIB_ISA_BEGIN
namespace {

inline uint64_t Mix16(const uint8_t* input, const uint8_t* secret) {
  return FoldedMultiply(Read64(input) ^ Read64(secret), Read64(input + 8) ^ Read64(secret + 8));
}

// 1 to 3 bytes: last, length, first and middle byte in one word.
inline uint32_t Combine1To3(const uint8_t* input, uint64_t length) {
  // A single byte 0x61 fills three of the four places and gives 0x61610161; with two bytes, the
  // middle one is the last.
  return static_cast<uint32_t>(input[length - 1]) | static_cast<uint32_t>(length) << 8 |
         static_cast<uint32_t>(input[0]) << 16 | static_cast<uint32_t>(input[length >> 1]) << 24;
}

uint64_t Hash64Upto16(const uint8_t* input, uint64_t length, const uint8_t* secret) {
  if (length > 8) {
    // For 10 bytes the two reads cover bytes 0 to 7 and 2 to 9. The byte swap below moves the low
    // bytes of `low` to the top before the sum.
    const uint64_t low = (Read64(secret + 24) ^ Read64(secret + 32)) ^ Read64(input);
    const uint64_t high = (Read64(secret + 40) ^ Read64(secret + 48)) ^ Read64(input + length - 8);
    return Xxh3Avalanche(length + __builtin_bswap64(low) + high + FoldedMultiply(low, high));
  }
  if (length >= 4) {
    // For 6 bytes the reads cover bytes 2 to 5 and 0 to 3; at length 4 both read the same word.
    const uint64_t combined =
        Read32(input + length - 4) | static_cast<uint64_t>(Read32(input)) << 32;
    uint64_t value = (Read64(secret + 8) ^ Read64(secret + 16)) ^ combined;
    value ^= Rotl64(value, 49) ^ Rotl64(value, 24);
    value *= kXxhPrimeMx2;
    value ^= (value >> 35) + length;
    value *= kXxhPrimeMx2;
    return value ^ (value >> 28);
  }
  if (length > 0) {
    const uint64_t value =
        static_cast<uint64_t>(Read32(secret) ^ Read32(secret + 4)) ^ Combine1To3(input, length);
    return Xxh64Avalanche(value);
  }
  // Empty input is never dereferenced, so the result depends on the secret alone.
  return Xxh64Avalanche(Read64(secret + 56) ^ Read64(secret + 64));
}

uint64_t Hash64Upto240(const uint8_t* input, uint64_t length, const uint8_t* secret) {
  uint64_t acc = length * kXxhPrime64_1;
  if (length <= 128) {
    // Works from the middle outwards: 100 bytes start at i = 3 with offsets 48 and 36 and end with
    // 0 and 84. The counter is signed because the loop ends by going below zero.
    for (int64_t i = static_cast<int64_t>((length - 1) >> 5); i >= 0; --i) {
      acc += Mix16(input + 16 * i, secret + 32 * i);
      acc += Mix16(input + length - 16 * i - 16, secret + 32 * i + 16);
    }
    return Xxh3Avalanche(acc);
  }
  // For 200 bytes this is 12: eight chunks, an avalanche, then chunks 8 to 11 with the secret
  // shifted by 3 bytes. The final read covers bytes 184 to 199, including the 8 that fill no
  // chunk.
  const uint64_t chunks = length >> 4;
  for (uint64_t i = 0; i < 8; ++i) acc += Mix16(input + 16 * i, secret + 16 * i);
  acc = Xxh3Avalanche(acc);
  for (uint64_t i = 8; i < chunks; ++i) acc += Mix16(input + 16 * i, secret + 16 * (i - 8) + 3);
  acc += Mix16(input + length - 16, secret + 119);
  return Xxh3Avalanche(acc);
}

Hash128 Hash128Upto16(const uint8_t* input, uint64_t length, const uint8_t* secret) {
  if (length > 8) {
    const uint64_t first = Read64(input);
    const uint64_t last = Read64(input + length - 8);
    const uint64_t value1 = (Read64(secret + 32) ^ Read64(secret + 40)) ^ first ^ last;
    const uint64_t value2 = (Read64(secret + 48) ^ Read64(secret + 56)) ^ last;
    const unsigned __int128 m = static_cast<unsigned __int128>(value1) * kXxhPrime64_1;
    // Lengths 9 to 16 place 8 to 15 in bits 54 to 57.
    uint64_t low = static_cast<uint64_t>(m) + ((length - 1) << 54);
    uint64_t high = static_cast<uint64_t>(m >> 64) + (value2 & 0xFFFFFFFF00000000ull) +
                    (value2 & 0xFFFFFFFFull) * kXxhPrime32_2;
    low ^= __builtin_bswap64(high);
    // Together these lines multiply the 128-bit pair (high, low) by kXxhPrime64_2, dropping what
    // exceeds 128 bits.
    const unsigned __int128 m2 = static_cast<unsigned __int128>(low) * kXxhPrime64_2;
    low = static_cast<uint64_t>(m2);
    high = static_cast<uint64_t>(m2 >> 64) + high * kXxhPrime64_2;
    return {Xxh3Avalanche(low), Xxh3Avalanche(high)};
  }
  if (length >= 4) {
    // The first word goes in the low half here, the reverse of the 64-bit path.
    const uint64_t combined =
        Read32(input) | static_cast<uint64_t>(Read32(input + length - 4)) << 32;
    const uint64_t value = (Read64(secret + 16) ^ Read64(secret + 24)) ^ combined;
    // Adding a multiple of 4 lets the length change the multiplier while keeping it odd.
    const unsigned __int128 m =
        static_cast<unsigned __int128>(value) * (kXxhPrime64_1 + (length << 2));
    uint64_t low = static_cast<uint64_t>(m);
    uint64_t high = static_cast<uint64_t>(m >> 64);
    // Order matters: `high` takes in the unmodified `low`, and `low` then takes in the updated
    // `high`.
    high += low << 1;
    low ^= high >> 3;
    low ^= low >> 35;
    low *= kXxhPrimeMx2;
    low ^= low >> 28;
    return {low, Xxh3Avalanche(high)};
  }
  if (length > 0) {
    const uint32_t combined = Combine1To3(input, length);
    // The low half equals the 64-bit hash of the same 1 to 3 bytes; the high half uses other
    // secret bytes and a swapped, rotated word.
    const uint64_t low = static_cast<uint64_t>(Read32(secret) ^ Read32(secret + 4)) ^ combined;
    const uint64_t high = static_cast<uint64_t>(Read32(secret + 8) ^ Read32(secret + 12)) ^
                          Rotl32(__builtin_bswap32(combined), 13);
    return {Xxh64Avalanche(low), Xxh64Avalanche(high)};
  }
  return {Xxh64Avalanche(Read64(secret + 64) ^ Read64(secret + 72)),
          Xxh64Avalanche(Read64(secret + 80) ^ Read64(secret + 88))};
}

// Two running sums for the medium 128-bit path; the caller seeds `first` with the length.
struct Accumulators128 {
  uint64_t first;
  uint64_t second;

  void MixTwoChunks(const uint8_t* chunk1, const uint8_t* chunk2, const uint8_t* secret) {
    first += Mix16(chunk1, secret);
    second += Mix16(chunk2, secret + 16);
    // Each sum also takes in the other chunk's plain words, so both depend on all 32 bytes.
    first ^= Read64(chunk2) + Read64(chunk2 + 8);
    second ^= Read64(chunk1) + Read64(chunk1 + 8);
  }

  Hash128 Finish(uint64_t length) const {
    const uint64_t low = first + second;
    const uint64_t high =
        first * kXxhPrime64_1 + second * kXxhPrime64_4 + length * kXxhPrime64_2;
    return {Xxh3Avalanche(low), 0 - Xxh3Avalanche(high)};
  }
};

Hash128 Hash128Upto240(const uint8_t* input, uint64_t length, const uint8_t* secret) {
  Accumulators128 acc{length * kXxhPrime64_1, 0};
  if (length <= 128) {
    for (int64_t i = static_cast<int64_t>((length - 1) >> 5); i >= 0; --i) {
      acc.MixTwoChunks(input + 16 * i, input + length - 16 * i - 16, secret + 32 * i);
    }
    return acc.Finish(length);
  }
  const uint64_t chunks = length >> 5;
  for (uint64_t i = 0; i < 4; ++i) {
    acc.MixTwoChunks(input + 32 * i, input + 32 * i + 16, secret + 32 * i);
  }
  acc.first = Xxh3Avalanche(acc.first);
  acc.second = Xxh3Avalanche(acc.second);
  for (uint64_t i = 4; i < chunks; ++i) {
    acc.MixTwoChunks(input + 32 * i, input + 32 * i + 16, secret + 32 * (i - 4) + 3);
  }
  // The tail is passed last chunk first. For 200 bytes, that is 184 to 199, then 168 to 183, after
  // six whole 32-byte blocks.
  acc.MixTwoChunks(input + length - 16, input + length - 32, secret + 103);
  return acc.Finish(length);
}

}  // namespace

uint64_t Xxh3ShortHash64(const uint8_t* input, uint64_t length, const uint8_t* secret) {
  return length <= 16 ? Hash64Upto16(input, length, secret)
                      : Hash64Upto240(input, length, secret);
}

Hash128 Xxh3ShortHash128(const uint8_t* input, uint64_t length, const uint8_t* secret) {
  return length <= 16 ? Hash128Upto16(input, length, secret)
                      : Hash128Upto240(input, length, secret);
}

KERNLIB_ISA_END
