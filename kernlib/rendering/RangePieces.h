#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Visits [begin, end) as consecutive pieces [first, last) of at most `piece`
// indexes. Jobs whose per-range buffer or mask word holds `piece` entries
// take a longer range this way, writing what the engine's shorter ranges
// would have.
template <typename Visit>
inline void ForEachPiece(int32_t begin, int32_t end, int32_t piece, Visit visit) {
  for (int32_t first = begin; first < end; first += piece) visit(first, end - first < piece ? end : first + piece);
}

// Visits [begin, end) as the pieces [first, last) that each lie in one
// 64-item block (one 64-bit word of a bit set), with the block's index.
template <typename Visit>
inline void ForEachWordPiece(int32_t begin, int32_t end, Visit visit) {
  for (int32_t first = begin; first < end;) {
    const int32_t word = first >> 6;
    const int64_t wordEnd = int64_t(word) * 64 + 64;
    const int32_t last = wordEnd < end ? int32_t(wordEnd) : end;
    visit(word, first, last);
    first = last;
  }
}

KERNLIB_ISA_END
