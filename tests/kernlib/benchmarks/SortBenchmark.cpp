// The sorting kernels against std::sort: one chunk through the introsort of
// each set, and the whole radix pipeline (four passes over signed 32-bit keys)
// on 1 to 15 job threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/AddChunkOffsetsJob.h"
#include "kernlib/runtime/ChunkSortJobs.h"
#include "kernlib/runtime/RadixSortJobs.h"
#include "kernlib/runtime/frame/CpuFeatures.h"
#include "kernlib/runtime/frame/Dispatch.h"
#include "tests/kernlib/benchmarks/BenchmarkHost.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"
#include "tests/support/EngineHost/JobThreadPool.h"

namespace {

using korvo::test::JobFunction;
using korvo::test::JobThreadPool;
using korvo::test::RangeShape;

// RadixSort uses the set chosen for this processor, whereas the chunk sorts below name their set.
const kernlib::KernelSet& MachineSet() { return kernlib::SelectKernelSet(kernlib::GetCpuLevel()); }

// The fixed seed makes the keys depend on the count alone, so every sort of a given size gets the
// same input. The cast maps the upper half of the unsigned range to negative keys: 4294967295
// becomes -1.
std::vector<int32_t> RandomKeys(int64_t count) {
  std::mt19937 random(42);
  std::vector<int32_t> keys(count);
  for (int32_t& k : keys) k = static_cast<int32_t>(random());
  return keys;
}

void StdSort(benchmark::State& state) {
  const std::vector<int32_t> source = RandomKeys(state.range(0));
  std::vector<int32_t> keys;
  for (auto _ : state) {
    // Each iteration must start from unsorted keys. The copy is timed, but the vector keeps its
    // storage after the first iteration, so later ones don't allocate. The other two sorts copy in
    // the same way.
    keys = source;
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ChunkSortOneChunk(benchmark::State& state, const kernlib::KernelSet& set) {
  BoundHost();
  const std::vector<int32_t> source = RandomKeys(state.range(0));
  std::vector<int32_t> keys;
  const JobFunction sort = Job(set, kernlib::KernelSlot::ChunkSortInt32Job);
  for (auto _ : state) {
    keys = source;
    kernlib::ChunkSortData data{};
    data.keys = keys.data();
    data.total = static_cast<int32_t>(keys.size());
    // A chunk as long as the whole input makes a single chunk, which is why the ranges below hold
    // one index.
    data.chunkLength = data.total;
    // On this thread, so the time is the sort's own.
    korvo::test::WorkStealingRanges ranges(1, RangeShape{});
    sort(&data, nullptr, nullptr, ranges.Record(), 0);
    benchmark::DoNotOptimize(keys.data());
  }
  // This looks at the result of the last iteration only, and outside the timed loop.
  if (!std::is_sorted(keys.begin(), keys.end())) state.SkipWithError("not sorted");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ChunkSortSse2(benchmark::State& state) { ChunkSortOneChunk(state, kernlib::sse2::kKernelSet); }
void ChunkSortAvx2(benchmark::State& state) { ChunkSortOneChunk(state, kernlib::avx2::kKernelSet); }

// The engine's radix pipeline: 4 passes of histogram, prefix, group offsets
// and scatter, in chunks of at least 4096 keys, four chunks per thread, on
// job threads that stay alive between the jobs.
void RadixSort(benchmark::State& state) {
  BoundHost();
  const kernlib::KernelSet& set = MachineSet();
  const JobFunction histogram = Job(set, kernlib::KernelSlot::RadixHistogramJobA);
  const JobFunction prefix = Job(set, kernlib::KernelSlot::RadixPrefixJobA);
  const JobFunction addOffsets = Job(set, kernlib::KernelSlot::AddChunkOffsetsJob);
  const JobFunction scatter = Job(set, kernlib::KernelSlot::RadixScatterJobA);

  const int32_t total = static_cast<int32_t>(state.range(0));
  const int32_t threads = static_cast<int32_t>(state.range(1));
  // 100000 keys on 4 threads give min(16, 24) = 16 chunks. 1000 keys give 0 from the division,
  // which max raises to 1, so the next line never divides by zero.
  const int32_t wanted = std::max<int32_t>(1, std::min(4 * threads, total / 4096));
  const int32_t chunkLength = (total + wanted - 1) / wanted;
  // Rounding the length up can leave fewer chunks than wanted: 9 keys in 4 wanted chunks give a
  // length of 3 and only 3 chunks. Sizes and job lengths below use this count.
  const int32_t chunks = (total + chunkLength - 1) / chunkLength;

  const std::vector<int32_t> source = RandomKeys(total);
  std::vector<int32_t> keys;
  std::vector<int32_t> scratch(total);
  // Each chunk has its own 256 counts, one for each value of an 8-bit digit; four passes of 8 bits
  // cover the 32-bit key.
  std::vector<int32_t> counts(256 * static_cast<size_t>(chunks), 0);
  std::vector<int32_t> offsets(counts.size());
  // The size matches the 16 indexes that the prefix and offset jobs are run over.
  int32_t groups[16];
  // All passes share this counter and nothing here resets it, so each prefix run starts from the
  // value the previous one left.
  int32_t finisher = 0;
  JobThreadPool pool(threads);
  for (auto _ : state) {
    keys = source;
    for (int32_t pass = 0; pass < 4; ++pass) {
      // The records are filled in again for every pass because the swap at the end changes which
      // buffer keys.data() points to.
      kernlib::RadixPassData count{};
      count.pass = pass;
      count.chunkLength = chunkLength;
      count.source = keys.data();
      count.total = total;
      count.bins = counts.data();
      pool.RunParallel(histogram, &count, sizeof(count), chunks, RangeShape{});

      kernlib::RadixPrefixData sum{};
      sum.pass = pass;
      sum.chunkCount = chunks;
      // The last pass sorts by the top byte, which holds the sign. Its digits 128 to 255 belong to
      // negative keys and have to come first: -1 has digit 255 but sorts before 0.
      sum.signedPass = 3;
      sum.finisherCounter = &finisher;
      sum.groupValues = groups;
      sum.counts = counts.data();
      sum.offsets = offsets.data();
      pool.RunParallel(prefix, &sum, sizeof(sum), 16, RangeShape{});

      kernlib::AddChunkOffsetsData add{};
      add.rowCount = chunks;
      add.groupOffsets = reinterpret_cast<const uint32_t*>(groups);
      add.table = offsets.data();
      pool.RunParallel(addOffsets, &add, sizeof(add), 16, RangeShape{});

      // The scatter must cut the keys into the same chunks as the histogram, since its offsets are
      // kept per chunk. Copying the record keeps pass, length, source and total equal; only the
      // table and the destination change.
      kernlib::RadixPassData move = count;
      move.bins = offsets.data();
      move.destination = scratch.data();
      pool.RunParallel(scatter, &move, sizeof(move), chunks, RangeShape{});
      // After the swap keys names the buffer just written, so the next pass, or the check after
      // the last, reads the newest order.
      keys.swap(scratch);
    }
    benchmark::DoNotOptimize(keys.data());
  }
  if (!std::is_sorted(keys.begin(), keys.end())) state.SkipWithError("not sorted");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SortSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000, 10000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

// The first argument is the key count and the second the thread count, as RadixSort reads them: 25
// combinations in all.
void RadixShapes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 10000, 100000, 1000000, 10000000}) {
    for (int64_t threads : {1, 2, 4, 8, 15}) b->Args({n, threads});
  }
  // The sorting happens on the pool's threads, which the CPU time of the calling thread would not
  // show, so real time is used.
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(StdSort)->Apply(SortSizes);
BENCHMARK(ChunkSortSse2)->Apply(SortSizes);
BENCHMARK(ChunkSortAvx2)->Apply(SortSizes);
BENCHMARK(RadixSort)->Apply(RadixShapes);

}  // namespace
