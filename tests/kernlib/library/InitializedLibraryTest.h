#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/KernelLibrary.h"

// A test of the loaded library's exports: drask.initialize runs against this
// test's engine host first, and the test must leave no host error and no
// tracked block behind.
class InitializedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.IsLoaded()) << library.LoadError();
    library.Initialize();
  }
  void TearDown() override {
    EXPECT_THAT(host.Errors(), ::testing::IsEmpty());
    EXPECT_EQ(host.LeakReport(), "");
  }

  korvo::test::EngineHost host;
  const korvo::test::KernelLibrary library{korvo::test::DefaultKernelLibraryPath()};
};
