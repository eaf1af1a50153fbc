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

// Runs one scenario against the SSE2 and then the AVX2 set's kernel, each on
// a fresh engine host with that set initialised, and expects every output
// byte to agree. A scenario builds its inputs from its own seed (the same
// both times), calls the entry it is given and adds its outputs (never
// addresses) to the OutputBytes; each run must end without host errors or
// leaked blocks.
class DifferentialTest : public ::testing::Test {
 protected:
  template <typename Entry, typename Scenario>
  void ExpectSetsAgree(kernlib::KernelSlot slot, Scenario scenario) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
      GTEST_SKIP() << "this processor cannot run the AVX2 set";
    }
    const std::vector<uint8_t> sse2 = Run<Entry>(kernlib::sse2::kKernelSet, slot, scenario);
    const std::vector<uint8_t> avx2 = Run<Entry>(kernlib::avx2::kKernelSet, slot, scenario);
    ASSERT_EQ(sse2.size(), avx2.size()) << "the two sets wrote outputs of different sizes";
    ASSERT_FALSE(sse2.empty()) << "the scenario compared nothing";
    for (size_t i = 0; i < sse2.size(); ++i) {
      ASSERT_EQ(sse2[i], avx2[i]) << "first difference at output byte " << i;
    }
  }

 private:
  template <typename Entry, typename Scenario>
  static std::vector<uint8_t> Run(const kernlib::KernelSet& set, kernlib::KernelSlot slot,
                                  Scenario& scenario) {
    korvo::test::EngineHost host;
    kernlib::InitializeLibrary(&korvo::test::EngineHost::Resolve, set);
    OutputBytes outputs;
    scenario(host, reinterpret_cast<Entry>(set.entries[static_cast<int32_t>(slot)]()), outputs);
    EXPECT_THAT(host.Errors(), ::testing::IsEmpty());
    EXPECT_EQ(host.LeakReport(), "");
    return outputs.Bytes();
  }
};
