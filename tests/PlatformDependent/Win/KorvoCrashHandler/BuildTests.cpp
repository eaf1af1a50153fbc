/*
 * Checks that the test program runs and can query its own process.
 */
#include <gtest/gtest.h>
#include <windows.h>

TEST(Build, RunsUnderWine) { EXPECT_NE(GetCurrentProcessId(), 0u); }
