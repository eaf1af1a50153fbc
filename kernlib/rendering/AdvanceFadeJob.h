#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// The engine's record of one fade advance: every fade byte moves on by the
// frame's elapsed time.
struct AdvanceFadeData {
  float elapsedSeconds;  // 0
  uint32_t reserved4;
  uint8_t* fades;  // 8
};
static_assert(__builtin_offsetof(AdvanceFadeData, fades) == 8, "engine layout");

// A fade byte: 0..126 fading in, 128..254 fading out, 255 no fade.
constexpr uint8_t kNoFade = 255;

}  // namespace kernlib

KERNLIB_ISA_BEGIN

// The fade byte `fade` after `elapsedSeconds`: a fade runs its course in a
// third of a second and ends at 255; 255 stays.
uint8_t AdvanceFade(uint8_t fade, float elapsedSeconds);

// AdvanceFade over the fade bytes of the range (parallel job, one index per
// byte).
void AdvanceFadeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                    int32_t jobIndex);

KERNLIB_ISA_END
