#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernlib/runtime/frame/Dispatch.h"
#include "kernlib/runtime/frame/KernelSet.h"
#include "kernlib/runtime/frame/KernelTable.gen.h"
#include "tests/support/EngineHost/EngineHost.h"

// The bytes a scenario's outputs ended with, gathered in a fixed order.
class OutputBytes {
 public:
  template <typename T>
  void Add(const T* items, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(items);
    bytes_.insert(bytes_.end(), bytes, bytes + count * sizeof(T));
  }
  template <typename T>
  void Add(const std::vector<T>& items) {
    Add(items.data(), items.size());
  }
  template <typename T>
  void AddValue(const T& value) {
    Add(&value, 1);
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The kernels of one set, by slot.
class SetEntries {
 public:
  explicit SetEntries(const kernlib::KernelSet& set) : set_(set) {}
  template <typename Function>
  Function Get(kernlib::KernelSlot slot) const {
    return reinterpret_cast<Function>(set_.entries[static_cast<int32_t>(slot)]());
  }

 private:
  const kernlib::KernelSet& set_;
};

// Runs one scenario against the SSE2 and then the AVX2 set, each on a fresh
// engine host with that set initialised, and expects every output byte to
// agree. A scenario builds its inputs from its own seed (the same both
// times), calls the set's kernels it needs and adds its outputs (never
// addresses) to the OutputBytes; each run must end without host errors or
// leaked blocks.
class DifferentialTest : public ::testing::Test {
 protected:
  template <typename Scenario>
  void ExpectSetsAgree(Scenario scenario) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
      GTEST_SKIP() << "this processor cannot run the AVX2 set";
    }
    const std::vector<uint8_t> sse2 = Run(kernlib::sse2::kKernelSet, scenario);
    const std::vector<uint8_t> avx2 = Run(kernlib::avx2::kKernelSet, scenario);
    ASSERT_EQ(sse2.size(), avx2.size()) << "the two sets wrote outputs of different sizes";
    ASSERT_FALSE(sse2.empty()) << "the scenario compared nothing";
    for (size_t i = 0; i < sse2.size(); ++i) {
      ASSERT_EQ(sse2[i], avx2[i]) << "first difference at output byte " << i;
    }
  }

 private:
  template <typename Scenario>
  static std::vector<uint8_t> Run(const kernlib::KernelSet& set, Scenario& scenario) {
    korvo::test::EngineHost host;
    kernlib::InitializeLibrary(&korvo::test::EngineHost::Resolve, set);
    OutputBytes outputs;
    scenario(host, SetEntries(set), outputs);
    EXPECT_THAT(host.Errors(), ::testing::IsEmpty());
    EXPECT_EQ(host.LeakReport(), "");
    return outputs.Bytes();
  }
};
