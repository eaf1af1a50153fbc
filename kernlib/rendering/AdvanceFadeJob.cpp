#include "kernlib/rendering/AdvanceFadeJob.h"

#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// Steps of a whole fade: one frame never moves a fade further, so a long
// frame ends it instead of wrapping round into a new one.
constexpr float kFullFadeSteps = 127.0f;

}  // namespace

uint8_t AdvanceFade(uint8_t fade, float elapsedSeconds) {
  if (fade == kNoFade) return fade;
  // Clamped before the conversion, so that a time too long for an int (or
  // not a number) ends the fade as well, and a negative time never moves it
  // back.
  float steps = elapsedSeconds / 0.333f * 127.0f;
  steps = steps < kFullFadeSteps ? steps : kFullFadeSteps;
  const int32_t step = math::TruncateToInt32(steps > 0.0f ? steps : 0.0f);
  const uint32_t advanced = (uint32_t(fade) + uint32_t(step)) & 0xFF;
  // Crossing 127 (fading in) or 255 (fading out) flips bit 7 of advanced + 1
  // against the old byte.
  return (((advanced + 1) ^ fade) & 0x80) != 0 ? kNoFade : uint8_t(advanced);
}

void AdvanceFadeJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const AdvanceFadeData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i)
      data.fades[i] = AdvanceFade(data.fades[i], data.elapsedSeconds);
  }
}
KERNLIB_KERNEL_ENTRY(AdvanceFadeJob)

KERNLIB_ISA_END
