#pragma once

#include "kernlib/runtime/frame/Dispatch.h"
#include "kernlib/runtime/frame/KernelSet.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"

// The engine host of a benchmark program: quiet, created and bound on first
// use and kept for the whole run (kernels of either set reach it through the
// shared engine-function slots).
inline korvo::test::EngineHost& BoundHost() {
  static korvo::test::EngineHost* host = [] {
    auto* h = new korvo::test::EngineHost(korvo::test::EngineHost::Mode::kQuiet);
    kernlib::InitializeLibrary(&korvo::test::EngineHost::Resolve, kernlib::sse2::kKernelSet);
    return h;
  }();
  return *host;
}

// The name of the set a *SetBenchmark.cpp is compiled for ("sse2", "avx2"),
// for its benchmarks' names.
#define KERNLIB_BENCH_STRING_IMPL(x) #x
#define KERNLIB_BENCH_STRING(x) KERNLIB_BENCH_STRING_IMPL(x)
#define KERNLIB_BENCH_SET_NAME KERNLIB_BENCH_STRING(KERNLIB_ISA)

// A set's job kernel as the engine's job entry.
inline korvo::test::JobFunction Job(const kernlib::KernelSet& set, kernlib::KernelSlot slot) {
  return reinterpret_cast<korvo::test::JobFunction>(set.entries[static_cast<int>(slot)]());
}
