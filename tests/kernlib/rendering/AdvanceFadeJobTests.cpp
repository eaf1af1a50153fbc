/*
 * Runs the fade job over all 256 values of a fade byte and compares the result with a small
 * integer model. Advance is the one way into the kernel: it takes its bytes by value, lets the job
 * change them in place and returns them, so no state passes between runs.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernlib/rendering/AdvanceFadeJob.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

const JobFunction kAdvanceFade = reinterpret_cast<JobFunction>(&AdvanceFadeJob);

// A fade in (0..126) ends on reaching 127, a fade out (128..254) on reaching
// 255; a frame advances a fade by at most a whole fade's 127 steps.
uint8_t ModelAdvance(int fade, int steps) {
  if (fade == 255) return 255;
  const int step = steps < 127 ? steps : 127;
  // Byte 127 counts as a fade in already at its end, so even zero steps turn it into 255. A byte
  // of 120 moved by 10 steps passes 127 and also gives 255, while 128 moved by 10 gives 138.
  const int end = fade < 128 ? 127 : 255;
  return fade + step >= end ? 255 : uint8_t(fade + step);
}

std::vector<uint8_t> EveryByte() {
  std::vector<uint8_t> fades(256);
  for (int b = 0; b < 256; ++b) fades[b] = uint8_t(b);
  return fades;
}

std::vector<uint8_t> Advance(std::vector<uint8_t> fades, float seconds, const RangeShape& shape,
                             int32_t threads) {
  AdvanceFadeData data{};
  data.elapsedSeconds = seconds;
  data.fades = fades.data();
  JobRunner::RunShared(kAdvanceFade, &data, int32_t(fades.size()), shape, threads);
  return fades;
}

using KERNLIB_SUITE(AdvanceFade) = KernelTest;

TEST_F(KERNLIB_SUITE(AdvanceFade), EveryByteByEveryStepAgreesWithTheModel) {
  for (int steps = 0; steps < 256; ++steps) {
    // The middle of the time span that makes `steps` steps.
    const float seconds = (float(steps) + 0.5f) * 0.333f / 127.0f;
    // Half a step of margin keeps float rounding from tipping the count to a neighbour: 10 steps
    // use 10.5 * 0.333 / 127, about 0.0275 s.
    const std::vector<uint8_t> advanced =
        Advance(EveryByte(), seconds, RangeShape{3, false, false, uint32_t(steps + 1)}, 4);
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(advanced[b], ModelAdvance(b, steps)) << "byte " << b << " steps " << steps;
    }
  }
}

TEST_F(KERNLIB_SUITE(AdvanceFade), TimesBeyondAnIntOrNotANumberEndEveryFade) {
  for (float seconds :
       {1e12f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(Advance(EveryByte(), seconds, RangeShape{256}, 1), std::vector<uint8_t>(256, 255))
        << seconds;
  }
}

TEST_F(KERNLIB_SUITE(AdvanceFade), NegativeTimesStepNowhere) {
  for (float seconds : {-0.0f, -0.002f, -0.2f, -1e12f, -std::numeric_limits<float>::infinity()}) {
    const std::vector<uint8_t> advanced = Advance(EveryByte(), seconds, RangeShape{256}, 1);
    // The model with zero steps is the expectation, not the byte itself, because 127 still becomes
    // 255.
    for (int b = 0; b < 256; ++b) ASSERT_EQ(advanced[b], ModelAdvance(b, 0)) << "byte " << b << ", " << seconds << " s";
  }
}

}  // namespace
KERNLIB_ISA_END
