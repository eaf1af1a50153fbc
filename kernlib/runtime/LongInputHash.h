#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// XXH3-64 of `length` bytes with the caller's 192-byte secret. Inputs above
// 240 bytes take the stripe path; shorter ones XXH3's short-input paths, so
// every length gives XXH3's value. A non-null destination receives a copy of
// the input, made in the same pass.
uint64_t LongInputHash64(const void* input, void* destination, uint64_t length,
                         const void* secret);

// XXH3-128 of the same: writes the low then the high 64 bits at `result` and
// returns it.
void* LongInputHash128(const void* input, void* destination, uint64_t length, const void* secret,
                       void* result);

KERNLIB_ISA_END
