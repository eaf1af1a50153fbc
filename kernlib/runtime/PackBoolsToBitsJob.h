#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// The engine's record of PackBoolsToBitsJob: one flag byte per item in, one
// bit per item out.
struct PackBoolsData {
  const uint8_t* flags;   // 0
  uint64_t reserved8[2];
  uint64_t* words;        // 24
};
static_assert(__builtin_offsetof(PackBoolsData, words) == 24, "engine layout");

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// Sets bit i % 64 of word i / 64 for every item i of its ranges whose flag
// byte is non-zero; never clears a bit. Ranges that share a word combine
// through atomic ORs (parallel job over the items).
void PackBoolsToBitsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);

KERNLIB_ISA_END
