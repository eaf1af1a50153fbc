/*
 * Drives the wait loop with a fake debugger check and a fake sleep, so no real time passes. Both
 * count or record into globals that the fixture resets before each test, along with the console
 * hook that collects the printed lines.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/DebuggerWait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Logging/ConsolePrint.h"

namespace {

// The debugger "attaches" after a given number of checks.
int g_checksUntilAttached = 0;
int g_checks = 0;
std::vector<unsigned long> g_sleeps;
std::vector<std::string> g_lines;

// Counts first, then compares: with 4, checks one to four say no and the fifth says yes.
bool FakeDebuggerPresent() { return ++g_checks > g_checksUntilAttached; }
void FakeSleep(unsigned long milliseconds) { g_sleeps.push_back(milliseconds); }
bool CaptureLine(int32_t, const char* text, int32_t) {
  g_lines.push_back(text);
  return false;
}

class DebuggerWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_checks = 0;
    g_sleeps.clear();
    g_lines.clear();
    ConsolePrintHook = CaptureLine;
  }
  void TearDown() override { ConsolePrintHook = nullptr; }
};

TEST_F(DebuggerWaitTest, AttachedDebuggerNeitherPrintsNorSleeps) {
  g_checksUntilAttached = 0;
  WaitForDebugger(FakeDebuggerPresent, FakeSleep);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(g_sleeps.empty());
}

// Each failed check is followed by one sleep, so four sleeps go with five checks.
TEST_F(DebuggerWaitTest, PrintsOnceAndPollsEvery500msUntilAttached) {
  g_checksUntilAttached = 4;
  WaitForDebugger(FakeDebuggerPresent, FakeSleep);
  EXPECT_EQ(g_lines, std::vector<std::string>{"[CRASH HANDLER] Waiting for debugger...\n"});
  EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{500, 500, 500, 500}));
  EXPECT_EQ(g_checks, 5);
}

}  // namespace
