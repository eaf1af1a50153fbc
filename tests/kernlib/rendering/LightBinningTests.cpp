// The light binning pipeline (depth ranges, depth bins, tile spans, tile
// bits) against brute force: points sampled inside every light and probe
// volume must land in everything the kernels wrote for that item.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernlib/rendering/LightDepthJobs.h"
#include "kernlib/rendering/LightTileBinningJob.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/LightScene.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::RangeShape;
using namespace light_scene;

JobFunction Job(void (*kernel)(void*, void*, void*, JobRangeRecord*, int32_t)) {
  return reinterpret_cast<JobFunction>(kernel);
}

Kernels ThisSet() {
  return {Job(&LightDepthRangeJob), Job(&ProbeDepthRangeJob), Job(&LightDepthBinningJob), Job(&LightTileBinningJob),
          Job(&ExpandTileRowsJob)};
}

RangeShape Shuffled(int32_t batch, uint32_t seed) {
  RangeShape shape;
  shape.batchSize = batch;
  shape.shuffleSeed = seed;
  return shape;
}

bool TileBit(const Scene& scene, int v, int64_t row, int64_t column, int item) {
  const size_t word = ((size_t(v) * scene.rows + row) * scene.columns + column) * scene.ItemWords() + item / 32;
  return (scene.tileWords[word] >> (item % 32)) & 1;
}

// How much of what the kernels marked the samples reached, per item kind:
// tiles between the sampled points' first and last column on each row
// against the tiles of the column spans, and the sampled depth extent
// against the depth range (within the near and twice the far plane).
struct Tightness {
  int64_t spanTiles = 0;
  int64_t sampledTiles = 0;
  double rangeDepth = 0;
  double sampledDepth = 0;

  std::string Text() const {
    char text[128];
    std::snprintf(text, sizeof(text), "%.2f of the span tiles, %.2f of the depth ranges",
                  double(sampledTiles) / std::max<int64_t>(spanTiles, 1), sampledDepth / std::max(rangeDepth, 1e-9));
    return text;
  }
};

// Checks the samples of item `item` in view v against every output of the
// pipeline; returns the failures (the first few described in `log`).
int64_t CheckItem(const Scene& scene, int v, int item, const std::vector<Vec3>& samples, Tightness& tightness,
                  std::ostringstream& log) {
  const int32_t lights = int32_t(scene.lights.size());
  const int32_t probes = int32_t(scene.probes.size());
  const bool isLight = item < lights;
  const size_t rangeIndex = isLight ? size_t(v) * lights + item : size_t(scene.views) * lights + size_t(v) * probes + (item - lights);
  const DepthRange range = scene.ranges[rangeIndex];
  const size_t firstSpan = (size_t(v) * scene.Items() + item) * scene.SpansPerItem();
  const TileSpan rowSpan = scene.spans[firstSpan];
  const int32_t stride = scene.ItemWords() + 2;
  int64_t failures = 0;
  auto fail = [&](const std::string& what, Vec3 q) {
    if (failures++ < 5) {
      log << (isLight ? (scene.lights[item].type == kSpotLight ? "spot " : "point ") : "probe ") << item << " view "
          << v << ": " << what << " at view (" << q.x << ", " << q.y << ", " << q.z << ")\n";
    }
  };
  std::vector<int64_t> sampledFirst(scene.rows, scene.columns);
  std::vector<int64_t> sampledLast(scene.rows, -1);
  double low = 1e30, high = -1e30;
  for (const Vec3& world : samples) {
    const Vec3 q = scene.view[v].ToView(world);
    if (!(q.z > scene.nearDepth)) continue;
    low = std::min(low, q.z);
    high = std::max(high, q.z);
    if (q.z < range.nearDepth || q.z > range.farDepth) fail("depth outside its range", q);
    const int64_t bin = scene.DepthBin(q.z);
    if (bin >= 0 && bin < scene.bins) {
      const uint32_t* words = &scene.binWords[(size_t(v) * scene.bins + bin) * stride];
      const uint32_t span = words[isLight ? 0 : 1];
      if (!((words[2 + item / 32] >> (item % 32)) & 1) || int(span & 0xFFFF) > item || int(span >> 16) < item) {
        fail("depth bin " + std::to_string(bin) + " misses the item", q);
      }
    }
    const int64_t row = scene.TileRow(v, q);
    const int64_t column = scene.TileColumn(v, q);
    const int64_t clampedRow = std::clamp<int64_t>(row, 0, scene.rows - 1);
    if (clampedRow < rowSpan.first || clampedRow > rowSpan.last) fail("row " + std::to_string(row) + " outside the row span", q);
    if (row < 0 || row >= scene.rows || column < 0 || column >= scene.columns) continue;
    const TileSpan columns = scene.spans[firstSpan + 1 + row];
    if (column < columns.first || column > columns.last) {
      fail("column " + std::to_string(column) + " outside row " + std::to_string(row) + "'s span [" +
               std::to_string(columns.first) + ", " + std::to_string(columns.last) + "]",
           q);
    }
    if (!TileBit(scene, v, row, column, item)) fail("tile bit missing", q);
    sampledFirst[row] = std::min(sampledFirst[row], column);
    sampledLast[row] = std::max(sampledLast[row], column);
  }
  for (int32_t row = 0; row < scene.rows; ++row) {
    const TileSpan columns = scene.spans[firstSpan + 1 + row];
    tightness.spanTiles += std::max(0, columns.last - columns.first + 1);
    tightness.sampledTiles += std::max<int64_t>(0, sampledLast[row] - sampledFirst[row] + 1);
  }
  if (high >= low) {
    tightness.sampledDepth += high - low;
    tightness.rangeDepth += std::max(0.0, std::min<double>(range.farDepth, scene.farDepth * 2) -
                                              std::max<double>(range.nearDepth, scene.nearDepth));
  }
  return failures;
}

// Runs the pipeline and checks every item of both views against its samples.
void ExpectConservative(Scene& scene, int32_t samplesPerItem, double margin, int32_t threads,
                        const RangeShape& shape) {
  RunPipeline(scene, ThisSet(), threads, shape);
  std::mt19937 random(99);
  Tightness tightness[3];
  std::ostringstream log;
  int64_t failures = 0;
  for (int v = 0; v < scene.views; ++v) {
    for (int item = 0; item < scene.Items(); ++item) {
      const bool isLight = item < int(scene.lights.size());
      const std::vector<Vec3> samples =
          isLight ? SampleLight(scene.lights[item], random, samplesPerItem, margin)
                  : SampleProbe(scene.probes[item - scene.lights.size()], scene.probesRotated, random, samplesPerItem, margin);
      const int kind = isLight ? (scene.lights[item].type == kSpotLight ? 0 : 1) : 2;
      failures += CheckItem(scene, v, item, samples, tightness[kind], log);
    }
  }
  EXPECT_EQ(failures, 0) << log.str();
  std::printf("[ tightness ] %s: spots %s; points %s; probes %s\n", scene.orthographic ? "orthographic" : "perspective",
              tightness[0].Text().c_str(), tightness[1].Text().c_str(), tightness[2].Text().c_str());
}

using KERNLIB_SUITE(LightBinning) = KernelTest;

TEST_F(KERNLIB_SUITE(LightBinning), PerspectiveFootprintsHoldEverySampledPoint) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Scene scene = RandomScene(seed, false, 40, 16, 16);
    ExpectConservative(scene, 600, 1e-5, 15, Shuffled(3, seed));
  }
}

TEST_F(KERNLIB_SUITE(LightBinning), OrthographicFootprintsHoldEverySampledPoint) {
  for (uint32_t seed : {5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Scene scene = RandomScene(seed, true, 40, 16, 16);
    scene.probesRotated = seed != 5;
    ExpectConservative(scene, 600, 0.0, 15, Shuffled(5, seed));
  }
}

}  // namespace
KERNLIB_ISA_END
