#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernlib/runtime/frame/Dispatch.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"
#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/JobRunner.h"

KERNLIB_ISA_BEGIN

// A job kernel of this set as the engine's job entry.
inline korvo::test::JobFunction AsJob(JobEntry kernel) { return reinterpret_cast<korvo::test::JobFunction>(kernel); }

// A kernel test of one set: the engine test host is active and bound into
// this set (binding and statics initialisers, dispatch slots), and it must
// end without engine errors or leaked tracked blocks (reported per
// allocator).
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeLibrary(&korvo::test::EngineHost::Resolve, kKernelSet); }
  void TearDown() override {
    EXPECT_THAT(host.Errors(), ::testing::IsEmpty());
    EXPECT_EQ(host.LeakReport(), "");
  }

  korvo::test::EngineHost host;
};

KERNLIB_ISA_END
