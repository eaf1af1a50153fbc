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

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using kernlib::KernelSlot;
namespace scene = kernlib::frame::light_scene;

using LightBinningDifferential = DifferentialTest;

RangeShape Shape() {
  RangeShape shape;
  shape.batchSize = 3;
  shape.shuffleSeed = 17;
  return shape;
}

// Views of both kinds; the first spots look along the axes.
std::vector<scene::Scene> Scenes() {
  return {scene::RandomScene(71, false, 40, 20, 20), scene::RandomScene(72, true, 40, 20, 20)};
}

TEST_F(LightBinningDifferential, LightDepthRanges) {
  ExpectSetsAgree<JobFunction>(KernelSlot::LightDepthRangeJob, [](EngineHost&, JobFunction job, OutputBytes& outputs) {
    for (scene::Scene& s : Scenes()) {
      s.lights.push_back(s.lights[0]);
      s.lights.back().spotAngle = 180.0f;
      s.lights.push_back(s.lights[1]);
      s.lights.back().range = std::numeric_limits<float>::quiet_NaN();
      s.ResetOutputs();
      kernlib::LightDepthRangeData data = s.LightRangeData();
      JobRunner::RunShared(job, &data, s.views * int32_t(s.lights.size()), Shape(), 4);
      outputs.Add(s.ranges.data(), s.views * s.lights.size());
    }
  });
}

TEST_F(LightBinningDifferential, ProbeDepthRanges) {
  ExpectSetsAgree<JobFunction>(KernelSlot::ProbeDepthRangeJob, [](EngineHost&, JobFunction job, OutputBytes& outputs) {
    for (scene::Scene& s : Scenes()) {
      for (bool rotated : {false, true}) {
        s.probesRotated = rotated;
        s.ResetOutputs();
        kernlib::ProbeDepthRangeData data = s.ProbeRangeData();
        JobRunner::RunShared(job, &data, s.views * int32_t(s.probes.size()), Shape(), 4);
        outputs.Add(s.ranges);
      }
    }
  });
}

TEST_F(LightBinningDifferential, DepthBins) {
  ExpectSetsAgree<JobFunction>(KernelSlot::LightDepthBinningJob, [](EngineHost&, JobFunction job, OutputBytes& outputs) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> depth(-5.0f, 120.0f);
    const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             1e-30f, 3e38f};
    for (scene::Scene& s : Scenes()) {
      s.ResetOutputs();
      for (size_t i = 0; i < s.ranges.size(); ++i) {
        float a = i % 5 == 0 ? special[random() % 7] : depth(random);
        float b = i % 7 == 0 ? special[random() % 7] : depth(random);
        s.ranges[i] = {a < b ? a : b, a < b ? b : a};
      }
      kernlib::DepthBinningData data = s.BinningData();
      JobRunner::RunShared(job, &data, s.views * s.Chunks(), Shape(), 4);
      outputs.Add(s.binWords);
    }
  });
}

TEST_F(LightBinningDifferential, TileSpans) {
  ExpectSetsAgree<JobFunction>(KernelSlot::LightTileBinningJob, [](EngineHost&, JobFunction job, OutputBytes& outputs) {
    for (scene::Scene& s : Scenes()) {
      kernlib::TileBinningData data = s.TileData();
      JobRunner::RunShared(job, &data, s.views * s.Items(), Shape(), 4);
      outputs.Add(s.spans);
    }
  });
}

TEST_F(LightBinningDifferential, TileRows) {
  ExpectSetsAgree<JobFunction>(KernelSlot::ExpandTileRowsJob, [](EngineHost&, JobFunction job, OutputBytes& outputs) {
    std::mt19937 random(10);
    scene::Scene s = scene::RandomScene(73, false, 300, 100, 100);
    for (kernlib::TileSpan& span : s.spans) {
      const int16_t a = int16_t(int32_t(random() % 160) - 20);
      const int16_t b = int16_t(int32_t(random() % 160) - 20);
      span = {a, b};
    }
    kernlib::ExpandTileRowsData data = s.ExpandData();
    JobRunner::RunShared(job, &data, s.views * s.rows, Shape(), 4);
    outputs.Add(s.tileWords);
  });
}

}  // namespace
