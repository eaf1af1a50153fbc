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

// A set's job kernel as the engine's job entry.
inline korvo::test::JobFunction Job(const kernlib::KernelSet& set, kernlib::KernelSlot slot) {
  return reinterpret_cast<korvo::test::JobFunction>(set.entries[static_cast<int>(slot)]());
}
