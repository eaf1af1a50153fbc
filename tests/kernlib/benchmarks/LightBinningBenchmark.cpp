// Light tile binning against brute force, on one job thread: items binned
// per view per second by LightTileBinningJob (512 spot lights, point lights
// or probes in two 1920x1080 views of 16-pixel tiles) against marking the
// tiles of 1024 points sampled inside each item; and tiles expanded per
// second by ExpandTileRowsJob (the spans of 512 mixed items) against testing
// every item's span at every tile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/LightBinningRecords.h"
#include "kernlib/runtime/frame/Dispatch.h"
#include "tests/kernlib/benchmarks/BenchmarkHost.h"
#include "tests/kernlib/rendering/LightScene.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::RangeShape;
using korvo::test::WorkStealingRanges;
namespace scene = kernlib::frame::light_scene;

// SceneOf takes every scene's size from this count, so the kernel runs and the brute-force runs
// handle the same number of items whatever the kind.
constexpr int32_t kItems = 512;
// More samples bring the brute-force footprint closer to the real one but lengthen
// BruteForceBinning in proportion: 512 items in two views project 1,048,576 points per iteration.
constexpr int32_t kSamplesPerItem = 1024;

enum Kind { kSpots, kPoints, kProbes, kMixed };

// Two calls with the same kind pass the same arguments, so the SSE2, AVX2 and brute-force
// benchmarks of a kind ask for the same scene.
scene::Scene SceneOf(Kind kind) {
  // For kMixed this gives 256 spots, 128 points and, as the remainder, 128 probes. For kProbes
  // both counts are 0, which leaves all 512 to the probes.
  const int32_t spots = kind == kSpots ? kItems : kind == kMixed ? kItems / 2 : 0;
  const int32_t points = kind == kPoints ? kItems : kind == kMixed ? kItems / 4 : 0;
  return scene::RandomScene(7, false, spots, points, kItems - spots - points);
}

// One call of the job over all its indexes on this thread, so the time is
// the kernel's own.
void RunOnThisThread(JobFunction job, void* data, int32_t length) {
  // The ranges are built anew for each call because the job takes its indexes from this record
  // until none are left.
  WorkStealingRanges ranges(length, RangeShape{64});
  job(data, nullptr, nullptr, ranges.Record(), 0);
}

void TileBinning(benchmark::State& state, const kernlib::KernelSet& set, Kind kind) {
  BoundHost();
  scene::Scene s = SceneOf(kind);
  const JobFunction job = Job(set, kernlib::KernelSlot::LightTileBinningJob);
  for (auto _ : state) {
    // The job record is rebuilt in every iteration, so a run never starts from one that an earlier
    // call has used.
    kernlib::TileBinningData data = s.TileData();
    // One index stands for one item in one view: two views of 512 items make 1024 indexes.
    RunOnThisThread(job, &data, s.views * s.Items());
    benchmark::DoNotOptimize(s.spans.data());
  }
  state.SetItemsProcessed(state.iterations() * s.views * s.Items());
}

// The brute-force footprint: every sampled point widens its tile's row and
// column spans.
void BruteForceBinning(benchmark::State& state, Kind kind) {
  scene::Scene s = SceneOf(kind);
  // The sample points are drawn before the timed loop, so only projecting them and widening the
  // spans is measured.
  std::mt19937 random(3);
  std::vector<std::vector<scene::Vec3>> samples;
  for (const kernlib::LightRecord& light : s.lights)
    samples.push_back(scene::SampleLight(light, random, kSamplesPerItem, 0));
  // Probes go in after the lights because samples is indexed by item number below. In the mixed
  // scene, items 0 to 383 are lights and 384 to 511 are probes.
  for (const kernlib::ReflectionProbeRecord& probe : s.probes) {
    samples.push_back(scene::SampleProbe(probe, s.probesRotated, random, kSamplesPerItem, 0));
  }
  for (auto _ : state) {
    for (int v = 0; v < s.views; ++v) {
      for (int32_t item = 0; item < s.Items(); ++item) {
        // Spans are laid out by view, then item, then row. Entry 0 of an item holds its span of
        // rows, and entry 1 + row holds its span of columns on that row.
        kernlib::TileSpan* spans = &s.spans[(size_t(v) * s.Items() + item) * s.SpansPerItem()];
        // An empty span has first above last, so the first point replaces both ends through min
        // and max, and a row that no point reaches contains no column.
        std::fill(spans, spans + s.SpansPerItem(), kernlib::TileSpan{32767, -32768});
        for (const scene::Vec3& world : samples[item]) {
          const scene::Vec3 q = s.view[v].ToView(world);
          // Written as a negated comparison, this skips points at or before the near depth and
          // also any point whose depth is NaN.
          if (!(q.z > s.nearDepth)) continue;
          const int64_t row = s.TileRow(v, q);
          const int64_t column = s.TileColumn(v, q);
          // Points above or below the grid still widen the row span, at its nearest edge: row -3
          // counts as row 0. The row span can therefore name rows whose column span stays empty.
          const int16_t clamped = int16_t(std::clamp<int64_t>(row, 0, s.rows - 1));
          spans[0] = {std::min(spans[0].first, clamped), std::max(spans[0].last, clamped)};
          // Column spans take only points that land on the grid. The check also keeps 1 + row
          // inside the item's entries, and must stay ahead of that index.
          if (row < 0 || row >= s.rows || column < 0 || column >= s.columns) continue;
          kernlib::TileSpan& span = spans[1 + row];
          span = {std::min<int16_t>(span.first, int16_t(column)),
                  std::max<int16_t>(span.last, int16_t(column))};
        }
      }
    }
    benchmark::DoNotOptimize(s.spans.data());
  }
  state.SetItemsProcessed(state.iterations() * s.views * s.Items());
}

// The spans of the mixed scene, as LightTileBinningJob leaves them.
scene::Scene BinnedMixedScene() {
  BoundHost();
  scene::Scene s = SceneOf(kMixed);
  kernlib::TileBinningData data = s.TileData();
  RunOnThisThread(Job(kernlib::sse2::kKernelSet, kernlib::KernelSlot::LightTileBinningJob), &data,
                  s.views * s.Items());
  return s;
}

void ExpandTiles(benchmark::State& state, const kernlib::KernelSet& set) {
  scene::Scene s = BinnedMixedScene();
  const JobFunction job = Job(set, kernlib::KernelSlot::ExpandTileRowsJob);
  for (auto _ : state) {
    // BruteForceExpand clears the words inside its timed loop too, so both times carry the same
    // cost.
    std::fill(s.tileWords.begin(), s.tileWords.end(), 0);
    kernlib::ExpandTileRowsData data = s.ExpandData();
    // Each index is one row of one view, while the rate below counts tiles, which makes it
    // comparable with the brute-force rate.
    RunOnThisThread(job, &data, s.views * s.rows);
    benchmark::DoNotOptimize(s.tileWords.data());
  }
  state.SetItemsProcessed(state.iterations() * s.views * s.rows * s.columns);
}

// Every tile tests every item's span on its row.
void BruteForceExpand(benchmark::State& state) {
  // The spans come from the binning kernel, not from BruteForceBinning, so both expansion
  // benchmarks start from the same input.
  scene::Scene s = BinnedMixedScene();
  const int32_t words = s.ItemWords();
  for (auto _ : state) {
    std::fill(s.tileWords.begin(), s.tileWords.end(), 0);
    for (int v = 0; v < s.views; ++v) {
      for (int32_t row = 0; row < s.rows; ++row) {
        for (int32_t column = 0; column < s.columns; ++column) {
          // Tiles are ordered by view, row and column, with a block of words for each. Casting v
          // to size_t first keeps the whole product out of 32-bit arithmetic.
          uint32_t* tile = &s.tileWords[((size_t(v) * s.rows + row) * s.columns + column) * words];
          for (int32_t item = 0; item < s.Items(); ++item) {
            const kernlib::TileSpan span =
                s.spans[(size_t(v) * s.Items() + item) * s.SpansPerItem() + 1 + row];
            // Bits are only ever set here, hence the clearing above. Item 70 is bit 6 of word 2,
            // and an empty span fails the test for every column.
            if (span.first <= column && column <= span.last) tile[item / 32] |= 1u << (item % 32);
          }
        }
      }
    }
    benchmark::DoNotOptimize(s.tileWords.data());
  }
  state.SetItemsProcessed(state.iterations() * s.views * s.rows * s.columns);
}

const kernlib::KernelSet& Sse2() { return kernlib::sse2::kKernelSet; }
const kernlib::KernelSet& Avx2() { return kernlib::avx2::kKernelSet; }

// For each kind the two kernel sets and the brute force are registered one after the other, so
// their results appear together in the report.
BENCHMARK_CAPTURE(TileBinning, spots_sse2, Sse2(), kSpots)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TileBinning, spots_avx2, Avx2(), kSpots)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BruteForceBinning, spots, kSpots)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TileBinning, points_sse2, Sse2(), kPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TileBinning, points_avx2, Avx2(), kPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BruteForceBinning, points, kPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TileBinning, probes_sse2, Sse2(), kProbes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TileBinning, probes_avx2, Avx2(), kProbes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BruteForceBinning, probes, kProbes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ExpandTiles, sse2, Sse2())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ExpandTiles, avx2, Avx2())->Unit(benchmark::kMicrosecond);
BENCHMARK(BruteForceExpand)->Unit(benchmark::kMicrosecond);

}  // namespace
