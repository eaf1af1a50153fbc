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

KERNLIB_ISA_END
