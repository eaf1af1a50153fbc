// The light binning kernels reached the engine's way, through the hash-named
// exports of the loaded library (kernlib.dll under Wine, the shared object on
// Linux): depth ranges, depth bins, tile spans and tile bits of a few items
// whose footprints are known.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/LightScene.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::RangeShape;
namespace scene = kernlib::frame::light_scene;

using LightBinningLibrary = InitializedLibraryTest;

TEST_F(LightBinningLibrary, PipelineThroughTheExports) {
  const scene::Kernels kernels{library.Export<JobFunction>("2230a143748f5ecbc3a89a75bf0ad747"),
                               library.Export<JobFunction>("fbc079948c97a98cd097eb9cc996cc4a"),
                               library.Export<JobFunction>("77fc393cb521ac129b1392d4eb94d29a"),
                               library.Export<JobFunction>("a6f5259e22ed809ef3937424c4bd686d"),
                               library.Export<JobFunction>("adceb2156d08d59afc9749dc2521fd2b")};
  ASSERT_TRUE(kernels.lightRanges && kernels.probeRanges && kernels.binning && kernels.tiles &&
              kernels.expand);
  scene::Scene s = scene::RandomScene(5, false, 0, 0, 0);
  s.lights = {
      scene::MakeLight(s, kernlib::kPointLight, {0, 0, 2}, {0, 0, 1}, 10, 0),   // around the eye
      scene::MakeLight(s, kernlib::kSpotLight, {0, 0, -20}, {0, 0, 1}, 5, 40),  // behind it
      scene::MakeLight(s, 1, {0, 0, 10}, {0, 0, 1}, 5, 40)};                    // not binned
  // A cube lined up with the view.
  s.probes = {scene::MakeProbe(s, {0, 0, 20}, {1, 1, 1}, s.view[0].rotation)};
  ASSERT_TRUE(scene::RunPipeline(s, kernels, 4, RangeShape{2, false, false, 9}));

  const int32_t tiles = s.rows * s.columns;
  int32_t lit[4] = {};
  for (int32_t tile = 0; tile < tiles; ++tile) {
    for (int item = 0; item < 4; ++item) lit[item] += (s.tileWords[tile] >> item) & 1;
  }
  EXPECT_EQ(lit[0], tiles);
  EXPECT_EQ(lit[1], 0);
  EXPECT_EQ(lit[2], 0);
  EXPECT_GT(lit[3], 0);
  EXPECT_LT(lit[3], 100);
  EXPECT_TRUE((s.tileWords[33 * s.columns + 60] >> 3) & 1)
      << "the probe covers the screen's centre";

  EXPECT_EQ(s.ranges[0].nearDepth, 0.0f);
  EXPECT_NEAR(s.ranges[0].farDepth, 12.0f, 1e-4f);
  EXPECT_EQ(s.ranges[1].farDepth, 0.0f);
  EXPECT_EQ(s.ranges[2].nearDepth, std::numeric_limits<float>::max());
  EXPECT_NEAR(s.ranges[6].nearDepth, 19.0f, 1e-4f) << "the probe, view 0";
  EXPECT_NEAR(s.ranges[6].farDepth, 21.0f, 1e-4f);

  uint32_t emptySpan;
  std::memcpy(&emptySpan, &s.spans[2 * s.SpansPerItem()], 4);
  EXPECT_EQ(emptySpan, kernlib::kEmptyTileSpanWord);
  // Depth bins: the sphere from the first bin to its far depth's, the probe
  // around depth 20, the others nowhere.
  const int64_t sphereLast = s.DepthBin(12.0);
  const int64_t probeFirst = s.DepthBin(19.0001);
  for (int32_t bin = 0; bin < s.bins; ++bin) {
    const uint32_t* words = &s.binWords[size_t(bin) * 3];
    EXPECT_EQ((words[2] & 1) != 0, bin <= sphereLast) << bin;
    EXPECT_EQ(words[2] & 6, 0u) << bin;
    if (bin >= probeFirst && bin < s.DepthBin(20.9999)) {
      EXPECT_EQ(words[1], 0x00030003u) << bin;
    }
  }
}

}  // namespace
