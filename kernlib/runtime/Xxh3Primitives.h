/*
 * Supplies the stateless arithmetic of XXH3 hashing: its constants, unaligned reads, a folded
 * multiply, rotations and two finalisers. Hash results depend on each constant and shift count
 * here.
 */
#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

namespace kernlib {

// XXH3's constants.
constexpr uint64_t kXxhPrime32_1 = 0x9E3779B1u;
constexpr uint64_t kXxhPrime32_2 = 0x85EBCA77u;
constexpr uint64_t kXxhPrime32_3 = 0xC2B2AE3Du;
constexpr uint64_t kXxhPrime64_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kXxhPrime64_2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kXxhPrime64_3 = 0x165667B19E3779F9ull;
constexpr uint64_t kXxhPrime64_4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kXxhPrime64_5 = 0x27D4EB2F165667C5ull;
constexpr uint64_t kXxhPrimeMx1 = 0x165667919E3779F9ull;
constexpr uint64_t kXxhPrimeMx2 = 0x9FB21C651E98DF25ull;

// The secret size the kernels are handed, and the longest input that takes a
// short-input path instead of the stripes.
constexpr uint64_t kXxh3SecretSize = 192;
constexpr uint64_t kXxh3MidSizeMax = 240;

}  // namespace kernlib

KERNLIB_ISA_BEGIN

inline uint64_t Read64(const uint8_t* p) {
  // Copying through memcpy permits any address; a plain 64-bit load would need an aligned pointer.
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

inline uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

inline uint64_t FoldedMultiply(uint64_t a, uint64_t b) {
  // The full 128-bit product is kept so its upper half still counts: 2^63 times 4 has a low half
  // of 0 and a high half of 2, giving 2.
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// `r` must lie in 1 to 63, since a shift by 64 is undefined.
inline uint64_t Rotl64(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint32_t Rotl32(uint32_t v, int r) { return (v << r) | (v >> (32 - r)); }

inline uint64_t Xxh3Avalanche(uint64_t h) {
  h ^= h >> 37;
  h *= kXxhPrimeMx1;
  return h ^ (h >> 32);
}

inline uint64_t Xxh64Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kXxhPrime64_2;
  h ^= h >> 29;
  h *= kXxhPrime64_3;
  return h ^ (h >> 32);
}

KERNLIB_ISA_END
