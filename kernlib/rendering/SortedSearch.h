#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Whether ascending `sorted` holds `key`; T's own comparison decides the
// order (signed or unsigned).
template <typename T>
inline bool SortedContains(const T* sorted, int32_t count, T key) {
  int32_t lo = 0;
  int32_t n = count;
  while (n > 0) {
    const int32_t half = n / 2;
    const T probe = sorted[lo + half];
    if (probe == key) return true;
    if (probe < key) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return false;
}

KERNLIB_ISA_END
