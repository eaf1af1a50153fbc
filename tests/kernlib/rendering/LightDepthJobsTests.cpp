// The depth ranges of lights and probes and the depth bins, on hand-made
// cases in a view whose space is world space (depth = -z).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernlib/rendering/LightDepthJobs.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/LightScene.h"

// Runs the light range, probe range and depth binning jobs through JobRunner::RunShared on small
// records and compares their output with depths and bins worked out by hand. The range tests start
// from light and probe records, while the binning tests write DepthRange values directly, so they
// do not depend on the range jobs. One record is shared by the job threads and points into vectors
// owned by the test, which must keep their size and outlive the run. Several outputs start as
// sentinels, so an entry the job left alone shows up.
KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using light_scene::Vec3;

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

void Identity(float* m) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// A light at view depth `depth` on the axis, its forward given in view space.
LightRecord LightAt(uint32_t type, float depth, Vec3 forward, float range, float angle) {
  LightRecord light{};
  light.type = type;
  // RotationTowards needs a unit vector, hence Unit, and makes the forward direction the matrix's
  // third column. Depth is negated into z; the x and y offsets do not affect it, because an
  // identity view takes depth from z alone.
  light_scene::StoreMatrix(light_scene::RotationTowards(light_scene::Unit(forward)),
                           {0.5, -0.25, -double(depth)}, light.localToWorld);
  light.range = range;
  light.spotAngle = angle;
  return light;
}

using KERNLIB_SUITE(LightDepthRange) = KernelTest;

TEST_F(KERNLIB_SUITE(LightDepthRange), SpheresAndConesOfEachKind) {
  struct Case {
    const char* name;
    LightRecord light;
    float nearDepth;
    float farDepth;
  };
  // The view looks along -z, so a +z forward points back at the eye and lowers the depth.
  const Vec3 towardsViewer{0, 0, 1};
  const Vec3 away{0, 0, -1};
  const Vec3 sideways{1, 0, 0};
  // Near and far are clamped at 0: depth 1 with range 2 gives -1 to 3, stored as 0 to 3, and depth
  // -5 gives -7 to -3, stored as 0 to 0. A type that is neither point nor spot gets an inverted
  // range, near above far. For the spot facing the viewer the apex is the farthest point, 10, and
  // the tip of its axis the nearest, 10 - 4 = 6.
  const Case cases[] = {
      {"point", LightAt(kPointLight, 10, away, 2, 0), 8, 12},
      {"point around the eye", LightAt(kPointLight, 1, away, 2, 0), 0, 3},
      {"point behind the eye", LightAt(kPointLight, -5, away, 2, 0), 0, 0},
      {"type 1", LightAt(1, 10, away, 2, 0), kFloatMax, 0},
      {"spot at the viewer", LightAt(kSpotLight, 10, towardsViewer, 4, 60), 6, 10},
      {"spot away", LightAt(kSpotLight, 10, away, 4, 60), 10, 14},
      // Half angle 45 degrees: the rim lies at depth 10 -+ 4 sin 45.
      {"spot sideways", LightAt(kSpotLight, 10, sideways, 4, 90), 10 - 2.828427f, 10 + 2.828427f},
  };
  std::vector<LightRecord> lights;
  for (const Case& c : cases) lights.push_back(c.light);
  // View 0's ranges fill the first half and view 1's the second, so light i of view 1 is at
  // lights.size() + i.
  std::vector<DepthRange> ranges(lights.size() * 2, DepthRange{-1, -1});
  LightDepthRangeData data{};
  Identity(data.views[0]);
  Identity(data.views[1]);
  data.views[1][14] = -1.0f;  // view 1 sits one unit further back
  data.lights = lights.data();
  data.lightCount = int32_t(lights.size());
  data.ranges = ranges.data();
  JobRunner::RunShared(AsJob(&LightDepthRangeJob), &data, int32_t(ranges.size()), RangeShape{}, 4);
  for (size_t i = 0; i < lights.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NEAR(ranges[i].nearDepth, cases[i].nearDepth, 1e-4f);
    EXPECT_NEAR(ranges[i].farDepth, cases[i].farDepth, 1e-4f);
    // Clamped lights are skipped because their near depth does not move with the view: the point
    // around the eye is at depth 2 in view 1, and 2 - 2 is still 0, not 1.
    if (cases[i].light.type == kPointLight && cases[i].nearDepth > 0) {
      EXPECT_NEAR(ranges[lights.size() + i].nearDepth, cases[i].nearDepth + 1, 1e-4f) << "view 1";
    }
  }
}

TEST_F(KERNLIB_SUITE(LightDepthRange), RefusesEmptyListsAndViewsPastTwo) {
  const LightRecord light = LightAt(kPointLight, 10, {0, 0, -1}, 2, 0);
  std::vector<DepthRange> ranges(3, DepthRange{-1, -1});
  LightDepthRangeData data{};
  Identity(data.views[0]);
  Identity(data.views[1]);
  data.lights = &light;
  data.ranges = ranges.data();
  data.lightCount = 0;
  JobRunner::RunShared(AsJob(&LightDepthRangeJob), &data, 3, RangeShape{}, 2);
  EXPECT_EQ(ranges[0].nearDepth, -1);
  // Job index 2 would be a third view.
  data.lightCount = 1;
  // With one light, index 1 is that light in view 1, whose matrix is also the identity, so its
  // near depth is 10 - 2 = 8.
  JobRunner::RunShared(AsJob(&LightDepthRangeJob), &data, 3, RangeShape{}, 2);
  EXPECT_EQ(ranges[1].nearDepth, 8);
  EXPECT_EQ(ranges[2].nearDepth, -1);
}

using KERNLIB_SUITE(ProbeDepthRange) = KernelTest;

TEST_F(KERNLIB_SUITE(ProbeDepthRange), BoxCornersWithAndWithoutRotation) {
  // A quarter turn about x swaps the box's y and z extents.
  std::vector<ReflectionProbeRecord> probes(2);
  for (ReflectionProbeRecord& probe : probes) {
    const float centre[3] = {1, 2, -10};
    const float half[3] = {1, 2, 3};
    std::memcpy(probe.centre, centre, 12);
    std::memcpy(probe.halfExtents, half, 12);
    // The columns send the box's y axis to world z and its z axis to -y. The matrix is stored for
    // both passes; only data.rotated decides whether it counts.
    light_scene::StoreMatrix({{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}, {0, 0, 0}, probe.rotation);
  }
  probes[1].centre[2] = -1;  // reaches behind the eye
  for (bool rotated : {false, true}) {
    std::vector<DepthRange> ranges(2);
    ProbeDepthRangeData data{};
    Identity(data.views[0]);
    data.probes = probes.data();
    data.probeCount = 2;
    data.rotated = rotated;
    data.ranges = ranges.data();
    JobRunner::RunShared(AsJob(&ProbeDepthRangeJob), &data, 2, RangeShape{}, 2);
    // Unrotated, the z half extent 3 lies along depth; after the quarter turn the y half extent 2
    // does. Probe 1, at depth 1, thus gets a near depth of -2 or -1, kept negative where a light's
    // would become 0.
    const float depthExtent = rotated ? 2 : 3;
    EXPECT_NEAR(ranges[0].nearDepth, 10 - depthExtent, 1e-4f) << rotated;
    EXPECT_NEAR(ranges[0].farDepth, 10 + depthExtent, 1e-4f) << rotated;
    EXPECT_NEAR(ranges[1].nearDepth, 1 - depthExtent, 1e-4f) << "not clamped";
  }
}

// Bins of one view: 300 bins in 3 chunks, items 0 and 1 lights, 2 a probe.
struct BinningCase {
  std::vector<DepthRange> ranges;
  std::vector<uint32_t> words;
  DepthBinningData data{};

  BinningCase(std::vector<DepthRange> lightRanges, std::vector<DepthRange> probeRanges,
              bool orthographic) {
    ranges = lightRanges;
    // An item's index is its place in this joined list, so probes are numbered on from the last
    // light.
    ranges.insert(ranges.end(), probeRanges.begin(), probeRanges.end());
    // One word per bin for the item bits, and sentinels past the last bin.
    words.assign(300 * 3 + 8, 0xABABABABu);
    for (size_t i = 0; i < 300 * 3; ++i) words[i] = i % 3 == 2 ? 0 : 0xABABABABu;
    // These pointers refer to this object's own vectors: a copied BinningCase would still point at
    // the original's storage, and growing either vector would leave them dangling.
    data.binWords = words.data();
    data.ranges = ranges.data();
    // The logarithmic pair spreads the 300 bins over depths of about 0.1 to 101.6, the
    // orthographic pair over 0 to 100.
    data.binScale = orthographic ? 3.0f : 30.0f;
    data.binBias = orthographic ? 0.0f : 100.0f;
    data.binsPerView = 300;
    data.wordsPerBin = 1;
    data.lightCount = int32_t(lightRanges.size());
    data.probeCount = int32_t(probeRanges.size());
    data.chunksPerView = 3;
    data.viewCount = 1;
    data.orthographic = orthographic;
  }
  // The length is fixed at 3, one index per chunk, and does not follow later changes to data.
  void Run() { JobRunner::RunShared(AsJob(&LightDepthBinningJob), &data, 3, RangeShape{}, 3); }
  // Each bin has three words: light span, probe span, item bits. Has reads only the one bit word,
  // so item must be below 32.
  uint32_t Word(int bin, int word) const { return words[bin * 3 + word]; }
  bool Has(int bin, int item) const { return (Word(bin, 2) >> item) & 1; }
};

using KERNLIB_SUITE(LightDepthBinning) = KernelTest;

TEST_F(KERNLIB_SUITE(LightDepthBinning), LogarithmicBinsOfEachRange) {
  // bin = trunc(30 log2(z) + 100): depth 1 is bin 100, depth 2 bin 130.
  BinningCase bins({{1, 2}, {0, 0}}, {{-1, 0.5f}}, false);
  bins.Run();
  for (int bin = 0; bin < 300; ++bin) {
    SCOPED_TRACE(bin);
    EXPECT_EQ(bins.Has(bin, 0), bin >= 100 && bin <= 130);
    EXPECT_FALSE(bins.Has(bin, 1)) << "a far depth of 0 bins nothing";
    // A near depth below 0 has no log2: binning starts at the chunk's first.
    EXPECT_EQ(bins.Has(bin, 2), bin <= 70);
    // A span word holds the first item index in its low half and the last in its high half. Light
    // 0 alone gives 0, which differs from the empty marker; the probe, item 2, gives 0x00020002.
    EXPECT_EQ(bins.Word(bin, 0), bin >= 100 && bin <= 130 ? 0x00000000u : kEmptyIndexSpanWord);
    EXPECT_EQ(bins.Word(bin, 1), bin <= 70 ? 0x00020002u : kEmptyIndexSpanWord);
  }
  EXPECT_EQ(bins.words[900], 0xABABABABu) << "the last chunk stops at bin 299";
}

TEST_F(KERNLIB_SUITE(LightDepthBinning), OrthographicBinsAndUnbinnableDepths) {
  // bin = trunc(3 z).
  BinningCase bins({{0, 10}, {5, kInfinity}, {kNaN, kNaN}, {20, 1000}}, {{99.5f, 99.9f}}, true);
  bins.Run();
  for (int bin = 0; bin < 300; ++bin) {
    SCOPED_TRACE(bin);
    EXPECT_EQ(bins.Has(bin, 0), bin <= 30);
    // +inf converts to -2147483648 and bins nothing; so does NaN.
    EXPECT_FALSE(bins.Has(bin, 1));
    EXPECT_FALSE(bins.Has(bin, 2));
    // Depth 20 starts at bin 60; depth 1000 would be bin 3000, so the range is cut at the last
    // bin, 299.
    EXPECT_EQ(bins.Has(bin, 3), bin >= 60);
    EXPECT_EQ(bins.Has(bin, 4), bin == 298 || bin == 299);
  }
  EXPECT_EQ(bins.Word(299, 0), 0x00030003u);
  EXPECT_EQ(bins.Word(10, 0), 0x00000000u);
}

TEST_F(KERNLIB_SUITE(LightDepthBinning), ItemsPastTheBitWordsAreLeftOut) {
  // The bins keep one bit word for 41 items. A bit for item 32 would need a second word, which is
  // already the next bin's light span.
  std::vector<DepthRange> lights(40, DepthRange{0, 10});
  BinningCase bins(lights, {{0, 10}}, true);
  bins.Run();
  EXPECT_EQ(bins.Word(0, 2), 0xFFFFFFFFu);
  EXPECT_EQ(bins.Word(0, 0), 0x001F0000u) << "lights 32 to 39 have no bit in one word";
  EXPECT_EQ(bins.Word(0, 1), kEmptyIndexSpanWord) << "nor has the probe, item 40";
  EXPECT_EQ(bins.words[900], 0xABABABABu);
}

// Item indexes are 16-bit in the span words: items 65,535 and later are left
// out, bits and spans alike.
TEST_F(KERNLIB_SUITE(LightDepthBinning), ItemsPast65535AreLeftOut) {
  struct Case {
    int32_t lights, probes;
    uint32_t lightSpan, probeSpan;
  };
  // With 65530 lights the probes are items 65530 to 65539, and their span ends at 65534.
  const Case cases[] = {{65537, 0, 65534u << 16, kEmptyIndexSpanWord},
                        {65530, 10, 65529u << 16, 65534u << 16 | 65530u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lights);
    const int32_t items = c.lights + c.probes;
    const int32_t itemWords = (items + 31) / 32;
    std::vector<DepthRange> ranges(size_t(items), DepthRange{0, 1});
    std::vector<uint32_t> words(size_t(itemWords) + 2, 0);
    DepthBinningData data{};
    data.binWords = words.data();
    data.ranges = ranges.data();
    data.binsPerView = 1;
    data.wordsPerBin = itemWords;
    data.lightCount = c.lights;
    data.probeCount = c.probes;
    data.chunksPerView = 1;
    data.viewCount = 1;
    // Scale and bias stay 0 from the initialiser, so the bin is 0 whatever the depth.
    data.orthographic = 1;  // every depth in bin 0
    JobRunner::RunShared(AsJob(&LightDepthBinningJob), &data, 1, RangeShape{}, 1);
    EXPECT_EQ(words[0], c.lightSpan);
    EXPECT_EQ(words[1], c.probeSpan);
    for (int32_t item = 0; item < items; ++item) {
      ASSERT_EQ((words[2 + item / 32] >> (item % 32)) & 1, item < 65535 ? 1u : 0u) << item;
    }
  }
}

TEST_F(KERNLIB_SUITE(LightDepthBinning), RefusesCountsThatCannotBeBinned) {
  struct Case {
    const char* name;
    int32_t chunks;
    int32_t views;
    int32_t lights;
  };
  for (const Case& c : {Case{"no chunks", 0, 1, 1}, Case{"no views", 3, 0, 1},
                        Case{"three views", 3, 3, 1}, Case{"negative lights", 3, 1, -1}}) {
    BinningCase bins({{0, 10}}, {}, true);
    // The counts change only after construction, so the buffers keep their full size and the
    // sentinel in word 0 shows whether the job wrote there.
    bins.data.chunksPerView = c.chunks;
    bins.data.viewCount = c.views;
    bins.data.lightCount = c.lights;
    bins.Run();
    EXPECT_EQ(bins.Word(0, 0), 0xABABABABu) << c.name;
  }
}

}  // namespace
KERNLIB_ISA_END
