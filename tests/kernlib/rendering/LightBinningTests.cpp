// The light binning pipeline (depth ranges, depth bins, tile spans, tile
// bits) against brute force: points sampled inside every light and probe
// volume must land in everything the kernels wrote for that item.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernlib/rendering/LightDepthJobs.h"
#include "kernlib/rendering/LightTileBinningJob.h"
#include "kernlib/rendering/TileFootprint.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/LightScene.h"

// Most tests build a Scene, run the kernels over it with RunPipeline and then read the arrays they
// filled: depth ranges, depth bin words, tile spans and tile words. ExpectConservative draws
// samples and hands them to CheckItem, which places each one with the scene's own double-precision
// math and looks it up in those arrays. Other tests compare arrays between runs, or call one job
// through JobRunner with altered counts. Items share one numbering throughout, lights first and
// probes after them, and the index arithmetic in every helper relies on it.
KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using namespace light_scene;

// The entry points fill Kernels by position, so their order here has to follow the order Kernels
// expects.
Kernels ThisSet() {
  return {AsJob(&LightDepthRangeJob), AsJob(&ProbeDepthRangeJob), AsJob(&LightDepthBinningJob),
          AsJob(&LightTileBinningJob), AsJob(&ExpandTileRowsJob)};
}

RangeShape Shuffled(int32_t batch, uint32_t seed) {
  RangeShape shape;
  shape.batchSize = batch;
  shape.shuffleSeed = seed;
  return shape;
}

// Words are laid out by view, row, column, then item word, so item 37 is bit 5 of its tile's word
// 1. Nothing is bounds checked: callers pass a row and column inside the grid.
bool TileBit(const Scene& scene, int v, int64_t row, int64_t column, int item) {
  const size_t word =
      ((size_t(v) * scene.rows + row) * scene.columns + column) * scene.ItemWords() + item / 32;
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

  // The lower bounds on the divisors keep a kind with no items from dividing by zero; it prints
  // 0.00 for both ratios.
  std::string Text() const {
    char text[128];
    std::snprintf(text, sizeof(text), "%.2f of the span tiles, %.2f of the depth ranges",
                  double(sampledTiles) / std::max<int64_t>(spanTiles, 1),
                  sampledDepth / std::max(rangeDepth, 1e-9));
    return text;
  }
};

// Checks the samples of item `item` in view v against every output of the
// pipeline; returns the failures (the first few described in `log`).
int64_t CheckItem(const Scene& scene, int v, int item, const std::vector<Vec3>& samples,
                  Tightness& tightness, std::ostringstream& log) {
  const int32_t lights = int32_t(scene.lights.size());
  const int32_t probes = int32_t(scene.probes.size());
  const bool isLight = item < lights;
  // The array holds the light ranges of all views first, then the probe ranges of all views. With
  // 2 views, 3 lights and 1 probe, the probe (item 3) in view 1 is at 2 * 3 + 1 * 1 + 0 = 7.
  const size_t rangeIndex =
      isLight ? size_t(v) * lights + item
              : size_t(scene.views) * lights + size_t(v) * probes + (item - lights);
  const DepthRange range = scene.ranges[rangeIndex];
  // Each item owns a run of spans in each view: the row span first, then one column span per grid
  // row, which is why row r is read at firstSpan + 1 + r.
  const size_t firstSpan = (size_t(v) * scene.Items() + item) * scene.SpansPerItem();
  const TileSpan rowSpan = scene.spans[firstSpan];
  // A depth bin record starts with two words, the item span of the lights and that of the probes,
  // followed by the bit mask over all items.
  const int32_t stride = scene.ItemWords() + 2;
  int64_t failures = 0;
  auto fail = [&](const std::string& what, Vec3 q) {
    // Every failure is counted, but only the first five of this item in this view are described,
    // which keeps the log readable when a whole item is misplaced.
    if (failures++ < 5) {
      log << (isLight ? (scene.lights[item].type == kSpotLight ? "spot " : "point ") : "probe ")
          << item << " view " << v << ": " << what << " at view (" << q.x << ", " << q.y << ", "
          << q.z << ")\n";
    }
  };
  // A row no sample reaches keeps first = columns and last = -1. Its width comes out as -columns,
  // which the sum at the end clamps to 0.
  std::vector<int64_t> sampledFirst(scene.rows, scene.columns);
  std::vector<int64_t> sampledLast(scene.rows, -1);
  double low = 1e30, high = -1e30;
  for (const Vec3& world : samples) {
    const Vec3 q = scene.view[v].ToView(world);
    // Points at or before the near plane need not be covered by any output. Written as a negation,
    // the test also skips a NaN depth.
    if (!(q.z > scene.nearDepth)) continue;
    low = std::min(low, q.z);
    high = std::max(high, q.z);
    // The comparison has no tolerance, so any slack has to come from the margin used when the
    // samples were drawn.
    if (q.z < range.nearDepth || q.z > range.farDepth) fail("depth outside its range", q);
    const int64_t bin = scene.DepthBin(q.z);
    // Samples beyond the binned depths have no record to look in, but their tiles are still
    // checked below.
    if (bin >= 0 && bin < scene.bins) {
      const uint32_t* words = &scene.binWords[(size_t(v) * scene.bins + bin) * stride];
      const uint32_t span = words[isLight ? 0 : 1];
      // The item needs both its mask bit and a place within the packed span, whose low half is the
      // first item and high half the last. Probe spans use the shared item numbering too, so they
      // compare with `item` directly. Item 37 is bit 5 of words[3].
      if (!((words[2 + item / 32] >> (item % 32)) & 1) || int(span & 0xFFFF) > item ||
          int(span >> 16) < item) {
        fail("depth bin " + std::to_string(bin) + " misses the item", q);
      }
    }
    const int64_t row = scene.TileRow(v, q);
    const int64_t column = scene.TileColumn(v, q);
    // The row span is checked even for samples above or below the grid, using the nearest edge
    // row. A sample at row -4 therefore requires the span to include row 0.
    const int64_t clampedRow = std::clamp<int64_t>(row, 0, scene.rows - 1);
    if (clampedRow < rowSpan.first || clampedRow > rowSpan.last)
      fail("row " + std::to_string(row) + " outside the row span", q);
    // Outside the grid there is no column span or tile word to read, so this must come before both
    // lookups.
    if (row < 0 || row >= scene.rows || column < 0 || column >= scene.columns) continue;
    const TileSpan columns = scene.spans[firstSpan + 1 + row];
    if (column < columns.first || column > columns.last) {
      fail("column " + std::to_string(column) + " outside row " + std::to_string(row) +
               "'s span [" + std::to_string(columns.first) + ", " + std::to_string(columns.last) +
               "]",
           q);
    }
    if (!TileBit(scene, v, row, column, item)) fail("tile bit missing", q);
    sampledFirst[row] = std::min(sampledFirst[row], column);
    sampledLast[row] = std::max(sampledLast[row], column);
  }
  for (int32_t row = 0; row < scene.rows; ++row) {
    const TileSpan columns = scene.spans[firstSpan + 1 + row];
    // Both ends are inclusive, so a span of 1 to 2 counts 2 tiles. An empty span has first above
    // last and would count negative without the clamp.
    tightness.spanTiles += std::max(0, columns.last - columns.first + 1);
    tightness.sampledTiles += std::max<int64_t>(0, sampledLast[row] - sampledFirst[row] + 1);
  }
  // When no sample passed the near plane, low and high keep their starting values and the item
  // adds nothing to either depth sum.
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
  // ASSERT_TRUE returns from this helper only, so the calling test goes on, for instance with its
  // next seed.
  ASSERT_TRUE(RunPipeline(scene, ThisSet(), threads, shape))
      << "a kernel wrote into its shared record";
  // One generator with a fixed seed serves all items in turn. Runs repeat exactly, but adding or
  // reordering items changes the samples of every later item.
  std::mt19937 random(99);
  Tightness tightness[3];
  std::ostringstream log;
  int64_t failures = 0;
  for (int v = 0; v < scene.views; ++v) {
    for (int item = 0; item < scene.Items(); ++item) {
      const bool isLight = item < int(scene.lights.size());
      const std::vector<Vec3> samples =
          isLight ? SampleLight(scene.lights[item], random, samplesPerItem, margin)
                  : SampleProbe(scene.probes[item - scene.lights.size()], scene.probesRotated,
                                random, samplesPerItem, margin);
      // Slots are 0 for spots, 1 for any other light and 2 for probes, matching the order printed
      // below.
      const int kind = isLight ? (scene.lights[item].type == kSpotLight ? 0 : 1) : 2;
      failures += CheckItem(scene, v, item, samples, tightness[kind], log);
    }
  }
  EXPECT_EQ(failures, 0) << log.str();
  // The ratios are printed and never asserted: spans that are far too wide still pass, and only
  // show up here as low numbers.
  std::printf("[ tightness ] %s: spots %s; points %s; probes %s\n",
              scene.orthographic ? "orthographic" : "perspective", tightness[0].Text().c_str(),
              tightness[1].Text().c_str(), tightness[2].Text().c_str());
}

using KERNLIB_SUITE(LightBinning) = KernelTest;

// The seed picks both the scene and the order in which batches are shuffled, so a failure can be
// repeated from the traced seed alone.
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
    // Seed 5 runs with the flag off and the others with it on. It has to be set before the call,
    // because the sampling reads it from the scene.
    scene.probesRotated = seed != 5;
    ExpectConservative(scene, 600, 0.0, 15, Shuffled(5, seed));
  }
}

TEST_F(KERNLIB_SUITE(LightBinning), OutputsDoNotDependOnThreadsOrBatches) {
  for (bool orthographic : {false, true}) {
    Scene scene = RandomScene(11, orthographic, 24, 12, 12);
    ASSERT_TRUE(RunPipeline(scene, ThisSet(), 1, RangeShape{}));
    // The single-threaded result is copied before the loop, since each later run writes its
    // outputs into the same scene.
    const Scene reference = scene;
    for (int32_t batch = 1; batch <= 7; ++batch) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      ASSERT_TRUE(RunPipeline(scene, ThisSet(), 15, Shuffled(batch, 40 + batch)));
      // Ranges and spans are compared byte for byte, so even a zero that changes sign between
      // batch sizes counts as a difference.
      EXPECT_EQ(0, std::memcmp(scene.ranges.data(), reference.ranges.data(),
                               scene.ranges.size() * sizeof(DepthRange)));
      EXPECT_EQ(scene.binWords, reference.binWords);
      EXPECT_EQ(0, std::memcmp(scene.spans.data(), reference.spans.data(),
                               scene.spans.size() * sizeof(TileSpan)));
      EXPECT_EQ(scene.tileWords, reference.tileWords);
    }
  }
}

// A scene of hand-placed items in view 0's coordinates (view 1 sees it from
// beside).
Scene HandScene(bool orthographic) {
  // With zero counts the random scene supplies the views and the grid; each test then assigns its
  // own lights and probes before running anything.
  Scene scene = RandomScene(21, orthographic, 0, 0, 0);
  scene.ResetOutputs();
  return scene;
}

// Reads a span's two 16-bit ends as one word, first in the low half and last in the high half. A
// span from 0 to 17 reads as 17 << 16. Span 0 is the row span and 1 + row a column span.
uint32_t SpanWord(const Scene& scene, int v, int item, int span) {
  uint32_t word;
  std::memcpy(&word, &scene.spans[(size_t(v) * scene.Items() + item) * scene.SpansPerItem() + span],
              4);
  return word;
}

// Counts the tiles that carry the item in one view; an item covering the whole grid gives rows *
// columns.
int64_t TileBits(const Scene& scene, int v, int item) {
  int64_t bits = 0;
  for (int32_t row = 0; row < scene.rows; ++row) {
    for (int32_t column = 0; column < scene.columns; ++column)
      bits += TileBit(scene, v, row, column, item);
  }
  return bits;
}

TEST_F(KERNLIB_SUITE(LightBinning), PerspectiveItemsAroundAndBehindTheEye) {
  Scene scene = HandScene(false);
  // In view 0 the first sphere's centre is 2 from the eye with radius 10, so the eye is inside it.
  // The second reaches from z = -25 to -15, wholly behind the eye.
  scene.lights = {MakeLight(scene, kPointLight, {0, 0, 2}, {0, 0, 1}, 10, 0),
                  MakeLight(scene, kPointLight, {0, 0, -20}, {0, 0, 1}, 5, 0),
                  MakeLight(scene, kSpotLight, {0, 0, -20}, {0, 0, 1}, 5, 40),
                  MakeLight(scene, 1, {0, 0, 10}, {0, 0, 1}, 5, 40)};
  std::mt19937 random(3);
  // Four lights come first, so this probe is item 4 in the checks below.
  scene.probes = {MakeProbe(scene, {0, 0, -20}, {3, 3, 3}, RandomRotation(random))};
  ASSERT_TRUE(RunPipeline(scene, ThisSet(), 4, Shuffled(2, 7)));
  for (int v = 0; v < 2; ++v) {
    // The eye inside a sphere: every tile.
    EXPECT_EQ(SpanWord(scene, v, 0, 0), uint32_t(scene.rows - 1) << 16);
    for (int32_t row = 0; row < scene.rows; ++row) {
      EXPECT_EQ(SpanWord(scene, v, 0, 1 + row), uint32_t(scene.columns - 1) << 16) << row;
    }
    EXPECT_EQ(TileBits(scene, v, 0), int64_t(scene.rows) * scene.columns);
    // Wholly behind the near plane: no column span, no tile.
    for (int item : {1, 2, 4}) {
      for (int32_t row = 0; row < scene.rows; ++row)
        EXPECT_EQ(SpanWord(scene, v, item, 1 + row), kEmptyTileSpanWord);
      // For items 1 and 2 only the column spans and tiles are required to be empty. The row span
      // is required to be empty for the probe alone.
      EXPECT_EQ(TileBits(scene, v, item), 0) << item;
    }
    EXPECT_EQ(SpanWord(scene, v, 4, 0), kEmptyTileSpanWord) << "a box with no visible point";
    // Other light types keep every span empty.
    for (int32_t span = 0; span < scene.SpansPerItem(); ++span)
      EXPECT_EQ(SpanWord(scene, v, 3, span), kEmptyTileSpanWord);
  }
}

// Items that reach past the grid's edges inside a row: the edge rows and
// columns they reach are still theirs.
TEST_F(KERNLIB_SUITE(LightBinning), ItemsCutByTheGridEdges) {
  for (bool orthographic : {false, true}) {
    SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
    Scene scene = HandScene(orthographic);
    // The items sit at depth 30. In perspective the offsets grow with depth, giving 1.08 * 30 =
    // 32.4 and 0.62 * 30 = 18.6; in the orthographic view they are plain distances.
    const double right = orthographic ? 22.4 : 1.08 * 30.0;
    const double top = orthographic ? 13.0 : 0.62 * 30.0;
    scene.lights = {// A thin spot whose apex lies beside the grid, within one row.
                    MakeLight(scene, kSpotLight, {right, 3.85, 30}, {-1, 0, 0}, 5, 6.3f),
                    // A sphere whose widest part lies above the grid.
                    MakeLight(scene, kPointLight, {0, top, 30}, {0, 0, 1}, 4, 0),
                    MakeLight(scene, kSpotLight, {-right, -top, 30}, {0.6, 0.7, 0.1}, 6, 50)};
    std::mt19937 random(5);
    scene.probes = {MakeProbe(scene, {right, top, 30}, {3, 1, 2}, RandomRotation(random))};
    // Much of each item lies off the grid, so 20000 samples per item are drawn to get enough of
    // them into the edge rows and columns.
    ExpectConservative(scene, 20000, 0.0, 3, Shuffled(1, 3));
  }
}

TEST_F(KERNLIB_SUITE(LightBinning), ProbeScratchComesFromThePerFrameAllocator) {
  Scene scene = RandomScene(12, false, 2, 2, 6);
  ASSERT_TRUE(RunPipeline(scene, ThisSet(), 3, Shuffled(1, 2)));
  int64_t allocations = 0;
  for (const auto& call : host.AllocationLog()) {
    EXPECT_EQ(call.allocator, 2u);
    // The allocator is checked for every logged call, while the remaining checks and the count
    // apply to MallocTracked calls only.
    if (call.function != korvo::test::EngineHost::AllocationFunction::MallocTracked) continue;
    ++allocations;
    EXPECT_EQ(call.fromAllocationRoutine, 0);
    EXPECT_EQ(call.backing, 0u);
    EXPECT_TRUE(call.alignment == 4 || call.alignment == 2) << call.alignment;
  }
  // Two or three blocks per (view, probe), two per (view, row).
  EXPECT_GE(allocations, 2 * 6 * 2 + 2 * scene.rows * 2);
}

TEST_F(KERNLIB_SUITE(LightBinning), EmptyCountsWriteNothing) {
  Scene scene = RandomScene(13, false, 2, 1, 1);
  const std::vector<TileSpan> spans = scene.spans;
  TileBinningData tiles = scene.TileData();
  // Only the count in the job data is zeroed; the job is still launched over 4 indices, so the
  // kernel itself has to notice that there is nothing to do. The two jobs below are treated the
  // same way.
  tiles.itemsPerView = 0;
  JobRunner::RunShared(AsJob(&LightTileBinningJob), &tiles, 4, RangeShape{}, 2);
  ProbeDepthRangeData probes = scene.ProbeRangeData();
  probes.probeCount = 0;
  JobRunner::RunShared(AsJob(&ProbeDepthRangeJob), &probes, 2, RangeShape{}, 2);
  ExpandTileRowsData expand = scene.ExpandData();
  expand.rows = 0;
  JobRunner::RunShared(AsJob(&ExpandTileRowsJob), &expand, 4, RangeShape{}, 2);
  EXPECT_EQ(0, std::memcmp(spans.data(), scene.spans.data(), spans.size() * sizeof(TileSpan)));
  // With 2 views of 3 lights, index 6 is the first probe range, the one the probe job would write
  // first.
  EXPECT_EQ(scene.ranges[2 * 3].nearDepth, -1.0f);
  EXPECT_EQ(std::count(scene.tileWords.begin(), scene.tileWords.end(), 0u), int64_t(scene.tileWords.size()));
}

// Fewer spans per item than 1 + rows: each item keeps to its own spans, with
// the footprint it has on a grid of the rows they hold, and the expansion
// reads no further.
TEST_F(KERNLIB_SUITE(LightBinning), FewerSpansThanRowsUseTheRowsTheSpansHold) {
  for (bool orthographic : {false, true}) {
    // 3 spans hold the row span and two rows, and 1 holds the row span alone. 0 and -2 leave no
    // storage at all, so for them the run only has to finish without touching any.
    for (int32_t spansPerItem : {3, 1, 0, -2}) {
      SCOPED_TRACE(testing::Message() << (orthographic ? "orthographic, " : "perspective, ") << spansPerItem
                                      << " spans per item");
      Scene scene = RandomScene(31, orthographic, 4, 3, 2);
      const int32_t jobs = scene.views * scene.Items();
      // The fill {1, 0} is empty but differs from the kernel's own empty span, which starts at
      // 32767, so a span the job failed to write is noticed.
      std::vector<TileSpan> spans(size_t(jobs) * size_t(std::max(spansPerItem, 0)), TileSpan{1, 0});
      TileBinningData tiles = scene.TileData();
      tiles.spans = spans.data();
      tiles.spansPerItem = spansPerItem;
      JobRunner::RunShared(AsJob(&LightTileBinningJob), &tiles, jobs, Shuffled(2, 7), 3);
      if (spansPerItem <= 1) {
        for (const TileSpan& span : spans) EXPECT_EQ(span.first, 32767) << "no rows, no footprint";
        continue;
      }

      // The reference is the same scene on a grid cut to the rows the spans hold, here 3 - 1 = 2.
      // Outputs are reset after changing rows so that their sizes match the smaller grid.
      Scene held = scene;
      held.rows = spansPerItem - 1;
      held.ResetOutputs();
      TileBinningData heldTiles = held.TileData();
      JobRunner::RunShared(AsJob(&LightTileBinningJob), &heldTiles, jobs, RangeShape{}, 1);
      ASSERT_EQ(spans.size(), held.spans.size());
      // Each job has one row span, so more than `jobs` non-empty spans means at least one column
      // span is non-empty. Without this, the comparison below could pass on empty footprints.
      EXPECT_GT(std::count_if(held.spans.begin(), held.spans.end(), [](TileSpan s) { return s.first <= s.last; }),
                jobs) << "items on the rows held";
      EXPECT_EQ(0, std::memcmp(spans.data(), held.spans.data(), spans.size() * sizeof(TileSpan)));

      // The short spans go in before ExpandData() so that the job data are built from them.
      scene.spans = spans;
      ExpandTileRowsData expand = scene.ExpandData();
      expand.spansPerItem = spansPerItem;
      JobRunner::RunShared(AsJob(&ExpandTileRowsJob), &expand, scene.views * scene.rows, Shuffled(3, 5), 3);
      ExpandTileRowsData heldExpand = held.ExpandData();
      JobRunner::RunShared(AsJob(&ExpandTileRowsJob), &heldExpand, held.views * held.rows, RangeShape{}, 1);
      const size_t rowWords = size_t(scene.columns) * scene.ItemWords();
      int64_t bits = 0;
      for (int32_t v = 0; v < scene.views; ++v) {
        for (int32_t row = 0; row < scene.rows; ++row) {
          const uint32_t* words = scene.tileWords.data() + (size_t(v) * scene.rows + row) * rowWords;
          const std::vector<uint32_t> got(words, words + rowWords);
          std::vector<uint32_t> wanted(rowWords, 0);
          // Rows the spans do not hold must stay zero; rows 0 and 1 must match the smaller grid
          // word for word.
          if (row < held.rows) {
            const uint32_t* heldWords = held.tileWords.data() + (size_t(v) * held.rows + row) * rowWords;
            wanted.assign(heldWords, heldWords + rowWords);
          }
          EXPECT_EQ(got, wanted) << "view " << v << " row " << row;
          // Counts non-zero words rather than single bits, which is enough to show that the
          // matching rows were not all empty.
          if (row < held.rows) bits += std::count_if(got.begin(), got.end(), [](uint32_t w) { return w != 0; });
        }
      }
      EXPECT_GT(bits, 0);
    }
  }
}

using KERNLIB_SUITE(TileGrid) = KernelTest;

TEST_F(KERNLIB_SUITE(TileGrid), BoundaryColumnsClampToTheGrid) {
  Scene scene = HandScene(true);
  const TileBinningData data = scene.TileData();
  const TileGrid grid = TileGrid::OfView(data, 0);
  // Half the grid's width in the units the grid takes, so x from -halfWidth to halfWidth covers
  // all columns and 0 falls in the middle.
  const float halfWidth = 0.5f / data.projection[0][0];
  // NaN must land on a valid column; the last one is expected, the same as for a value far to the
  // right.
  EXPECT_EQ(grid.BoundaryColumn(std::numeric_limits<float>::quiet_NaN()), scene.columns - 1);
  EXPECT_EQ(grid.BoundaryColumn(-3 * halfWidth), 0);
  EXPECT_EQ(grid.BoundaryColumn(3 * halfWidth), scene.columns - 1);
  EXPECT_EQ(grid.BoundaryColumn(0.0f), scene.columns / 2);
  // This x lies 0.0005 of the grid's width left of its edge. Truncation gives column 0, where
  // rounding down would give -1.
  EXPECT_EQ(grid.Column(-halfWidth * 1.001f), 0) << "truncation toward zero";
  // Unlike BoundaryColumn, Column does not clamp: infinity comes back as the lowest int32_t, so
  // the result cannot be used as an index unchecked.
  EXPECT_EQ(grid.Column(std::numeric_limits<float>::infinity()),
            std::numeric_limits<int32_t>::min());
}

using KERNLIB_SUITE(ExpandTileRows) = KernelTest;

TEST_F(KERNLIB_SUITE(ExpandTileRows), ItemsPast32767KeepTheirBits) {
  // One view of 2 rows and 3 columns; 40,000 items, most with empty spans.
  const int32_t items = 40000;
  // 40,000 divides evenly into 1250 words; a count that is not a multiple of 32 would have to be
  // rounded up.
  const int32_t words = items / 32;
  // Three spans per item: the row span and two rows. The row spans stay empty for all items, yet
  // bits are expected, so the expansion has to go by the column spans alone.
  std::vector<TileSpan> spans(size_t(items) * 3, TileSpan{32767, -32768});
  // Item 39999 is bit 31 of word 1249, the very last bit of a tile. Item 32768, the first past the
  // signed 16-bit range, is bit 0 of word 1024.
  spans[size_t(39999) * 3 + 1] = {1, 2};   // row 0, columns 1-2
  spans[size_t(32768) * 3 + 2] = {-5, 0};  // row 1, column 0
  // Spans may reach past the grid on either side. Here 0 to 40 is cut to columns 0 to 2, and -5 to
  // 0 above is cut to column 0.
  spans[size_t(7) * 3 + 2] = {0, 40};      // row 1, all columns
  std::vector<uint32_t> tiles(size_t(2) * 3 * words, 0);
  ExpandTileRowsData data{};
  data.spans = spans.data();
  data.tileWords = tiles.data();
  data.spansPerItem = 3;
  data.itemsPerView = items;
  data.wordsPerTile = words;
  data.columns = 3;
  data.rows = 2;
  // One index per row of the single view, run on two threads.
  JobRunner::RunShared(AsJob(&ExpandTileRowsJob), &data, 2, RangeShape{}, 2);
  std::vector<uint32_t> expected(tiles.size(), 0);
  auto set = [&](int row, int column, int item) {
    expected[(row * 3 + column) * words + item / 32] |= 1u << (item % 32);
  };
  set(0, 1, 39999);
  set(0, 2, 39999);
  set(1, 0, 32768);
  for (int column = 0; column < 3; ++column) set(1, column, 7);
  EXPECT_EQ(tiles, expected);

  // wordsPerTile stays 1250 and the spans stay filled, so only the item count tells the job to set
  // nothing.
  data.itemsPerView = 0;
  std::fill(tiles.begin(), tiles.end(), 0);
  JobRunner::RunShared(AsJob(&ExpandTileRowsJob), &data, 2, RangeShape{}, 2);
  EXPECT_EQ(tiles, std::vector<uint32_t>(tiles.size(), 0)) << "no items, no bits";
}

}  // namespace
KERNLIB_ISA_END
