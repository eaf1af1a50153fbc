#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// XXH3 of inputs of at most 240 bytes with a caller's secret (seed 0): the
// standard short and medium paths, which read only the input's own bytes.
uint64_t Xxh3ShortHash64(const uint8_t* input, uint64_t length, const uint8_t* secret);

struct Hash128 {
  uint64_t low;
  uint64_t high;
};
Hash128 Xxh3ShortHash128(const uint8_t* input, uint64_t length, const uint8_t* secret);

KERNLIB_ISA_END
