// Both sets of the light binning kernels, fed the same scenes (and depths
// and spans with NaN, infinities and negatives), write the same bytes.
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernlib/rendering/LightBinningRecords.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/LightScene.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace scene = kernlib::frame::light_scene;

using LightBinningDifferential = DifferentialTest;

// A fixed seed gives both sets the same shuffled order of small batches. The pipeline's results
// must not depend on that order, since it runs on several threads.
RangeShape Shape() {
  RangeShape shape;
  shape.batchSize = 3;
  shape.shuffleSeed = 17;
  return shape;
}

// The fields are filled by position and share one function type, so swapping two entries would
// still compile but run the wrong job at that step.
scene::Kernels KernelsOf(const SetEntries& set) {
  return {set.Get<JobFunction>(KernelSlot::LightDepthRangeJob),
          set.Get<JobFunction>(KernelSlot::ProbeDepthRangeJob),
          set.Get<JobFunction>(KernelSlot::LightDepthBinningJob),
          set.Get<JobFunction>(KernelSlot::LightTileBinningJob),
          set.Get<JobFunction>(KernelSlot::ExpandTileRowsJob)};
}

// Depth ranges and spans are recorded as well as the final words, so a difference can be placed at
// the step where it first appears.
void AddOutputs(const scene::Scene& s, OutputBytes& outputs) {
  outputs.Add(s.ranges);
  outputs.Add(s.binWords);
  outputs.Add(s.spans);
  outputs.Add(s.tileWords);
}

// The whole pipeline over views of both kinds, with a straight-open spot, a
// NaN range and unrotated boxes added; the first spots look along the axes.
TEST_F(LightBinningDifferential, Pipeline) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    for (bool orthographic : {false, true}) {
      scene::Scene s = scene::RandomScene(71, orthographic, 40, 20, 20);
      // Copying an element of the vector into itself is allowed even when the vector has to
      // reallocate.
      s.lights.push_back(s.lights[0]);
      // Half of 180 degrees is a right angle, where the tangent has no finite value.
      s.lights.back().spotAngle = 180.0f;
      s.lights.push_back(s.lights[1]);
      // Comparisons of order with NaN are false, so the result of a minimum or maximum can depend
      // on the order of its operands.
      s.lights.back().range = std::numeric_limits<float>::quiet_NaN();
      for (bool rotated : {false, true}) {
        s.probesRotated = rotated;
        // A failed assertion leaves only the lambda, so the remaining scenes of that set are
        // skipped.
        ASSERT_TRUE(scene::RunPipeline(s, KernelsOf(set), 4, Shape()));
        AddOutputs(s, outputs);
      }
    }
  });
}

// Depths that log2 and the bin conversion treat specially, and spans
// reaching past the grid.
TEST_F(LightBinningDifferential, SpecialDepthsAndSpans) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> depth(-5.0f, 120.0f);
    // The log2 of either zero is minus infinity and that of minus infinity is NaN, while 1e-30
    // gives about -99.7 and 3e38 about 127.8.
    const float special[] = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             1e-30f,
                             3e38f};
    for (bool orthographic : {false, true}) {
      scene::Scene s = scene::RandomScene(72, orthographic, 300, 100, 100);
      for (size_t i = 0; i < s.ranges.size(); ++i) {
        const float a = i % 5 == 0 ? special[random() % 7] : depth(random);
        const float b = i % 7 == 0 ? special[random() % 7] : depth(random);
        // Ordinary depths are put in ascending order. With a NaN the comparison fails and the two
        // swap: NaN and 10 become {10, NaN}, while 10 and NaN become {NaN, 10}, so NaN reaches
        // both fields.
        s.ranges[i] = {a < b ? a : b, a < b ? b : a};
      }
      kernlib::DepthBinningData bins = s.BinningData();
      JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::LightDepthBinningJob), &bins,
                           s.views * s.Chunks(), Shape(), 4);
      outputs.Add(s.binWords);
      // Values run from -20 to 139, and the second may be below the first. They replace the
      // scene's own spans, so the row job meets them directly.
      for (kernlib::TileSpan& span : s.spans)
        span = {int16_t(int32_t(random() % 160) - 20), int16_t(int32_t(random() % 160) - 20)};
      kernlib::ExpandTileRowsData expand = s.ExpandData();
      JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::ExpandTileRowsJob), &expand,
                           s.views * s.rows, Shape(), 4);
      outputs.Add(s.tileWords);
    }
  });
}

}  // namespace
