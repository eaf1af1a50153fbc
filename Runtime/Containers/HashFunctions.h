#pragma once

#include <cstddef>
#include <cstdint>

// The key hashes of HashSet and HashMap.

inline constexpr uint32_t kStringHashSeed = 0x8F37154B;

// XXH32 of the bytes with kStringHashSeed.
uint32_t HashStringBytes(const void* data, size_t length);

// Robert Jenkins' 32-bit integer hash.
constexpr uint32_t HashUInt32(uint32_t a) {
  a = a + 0x7ED55D16u + (a << 12);
  a = a ^ 0xC761C23Cu ^ (a >> 19);
  a = a + 0x165667B1u + (a << 5);
  a = (a + 0xD3A2646Cu) ^ (a << 9);
  a = a + 0xFD7046C5u + (a << 3);
  a = a ^ 0xB55A4F09u ^ (a >> 16);
  return a;
}

// MurmurHash3's 64-bit finaliser, folded to 32 bits modulo 0xFFFFFFFF.
constexpr uint32_t HashUInt64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return static_cast<uint32_t>(k % 0xFFFFFFFFull);
}
