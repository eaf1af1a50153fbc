#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// How a hash table turns a key into a bucket: Hash(key) AND (bucket count - 1).
// A rule names its key type and how two keys compare.

// 64-bit keys mixed with the golden ratio: the rule of the single-threaded
// table and of most concurrent tables.
struct GoldenKey64 {
  using Key = uint64_t;
  static uint32_t Hash(Key key) {
    const uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 32) ^ uint32_t(h >> 48);
  }
  static bool Equal(Key a, Key b) { return a == b; }
};

// 64-bit keys folded to 32 bits.
struct FoldedKey64 {
  using Key = uint64_t;
  static uint32_t Hash(Key key) { return uint32_t(key) ^ uint32_t(key >> 32); }
  static bool Equal(Key a, Key b) { return a == b; }
};

// Unsigned 32-bit keys taken as they are.
struct MaskedKeyU32 {
  using Key = uint32_t;
  static uint32_t Hash(Key key) { return key; }
  static bool Equal(Key a, Key b) { return a == b; }
};

// Signed 16-bit keys, sign-extended.
struct MaskedKeyI16 {
  using Key = int16_t;
  static uint32_t Hash(Key key) { return uint32_t(int32_t(key)); }
  static bool Equal(Key a, Key b) { return a == b; }
};

KERNLIB_ISA_END
