// The cost of reaching a kernel: a direct call of each set's entry against the
// engine's path through the hash-named export and its dispatch slot.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kernlib/runtime/frame/Dispatch.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/KernelLibrary.h"

namespace {

using ReturnOneFunction = int32_t (*)();

// The set's table holds functions that return a kernel's address, so the trailing () only fetches
// the pointer; the kernel itself runs when the result is called.
ReturnOneFunction Entry(const kernlib::KernelSet& set) {
  return reinterpret_cast<ReturnOneFunction>(set.entries[static_cast<int>(kernlib::KernelSlot::ReturnOne)]());
}

void CallReturnOne(benchmark::State& state, ReturnOneFunction function) {
  // Hides the pointer's value from the compiler, so the call in the loop stays an indirect one
  // even where the target is known at build time.
  benchmark::DoNotOptimize(function);
  int64_t sum = 0;
  for (auto _ : state) {
    sum += function();
    benchmark::DoNotOptimize(sum);
  }
  // Each call has to add 1, so 1000 iterations must end at 1000; any other total turns the run
  // into an error rather than a timing.
  if (sum != state.iterations()) state.SkipWithError("ReturnOne did not answer 1");
}

void ReturnOneDirectSse2(benchmark::State& state) { CallReturnOne(state, Entry(kernlib::sse2::kKernelSet)); }
void ReturnOneDirectAvx2(benchmark::State& state) { CallReturnOne(state, Entry(kernlib::avx2::kKernelSet)); }

void ReturnOneThroughExport(benchmark::State& state) {
  korvo::test::EngineHost host(korvo::test::EngineHost::Mode::kQuiet);
  const korvo::test::KernelLibrary library(korvo::test::DefaultKernelLibraryPath());
  if (!library.IsLoaded()) {
    state.SkipWithError(library.LoadError().c_str());
    return;
  }
  // Initialised before the export is called. The export is looked up once, ahead of the loop, so
  // only the path behind it is timed, not the symbol search.
  library.Initialize();
  CallReturnOne(state, library.Export<ReturnOneFunction>("655783fc1759838dc6260f4374dad972"));
}

BENCHMARK(ReturnOneDirectSse2);
BENCHMARK(ReturnOneDirectAvx2);
BENCHMARK(ReturnOneThroughExport);

}  // namespace
