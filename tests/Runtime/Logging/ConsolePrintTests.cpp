#include "Runtime/Logging/ConsolePrint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/StdoutCapture.h"

namespace {

struct HookCall {
  int32_t logType;
  std::string text;
  int32_t length;
};

std::vector<HookCall> g_hookCalls;
bool g_hookPassesOn = true;

bool RecordingHook(int32_t logType, const char* text, int32_t length) {
  g_hookCalls.push_back({logType, text, length});
  return g_hookPassesOn;
}

class ConsolePrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hookCalls.clear();
    g_hookPassesOn = true;
    ConsolePrintHook = RecordingHook;
  }
  void TearDown() override { ConsolePrintHook = nullptr; }
};

TEST_F(ConsolePrintTest, HookSeesTextThenStdoutGetsIt) {
  StdoutCapture capture;
  ConsolePrintf("value %d %s\n", 7, "seven");
  EXPECT_EQ(capture.Finish(), "value 7 seven\n");
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].logType, kConsoleLogTypeDefault);
  EXPECT_EQ(g_hookCalls[0].text, "value 7 seven\n");
  EXPECT_EQ(g_hookCalls[0].length, 14);
}

TEST_F(ConsolePrintTest, HookReturningFalseSuppressesStdout) {
  g_hookPassesOn = false;
  StdoutCapture capture;
  ConsolePrintfWithType(2, "hidden line\n");
  EXPECT_EQ(capture.Finish(), "");
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].logType, 2);
  EXPECT_EQ(g_hookCalls[0].text, "hidden line\n");
}

TEST_F(ConsolePrintTest, LinesAroundTheStackBufferLimitArriveWhole) {
  // 1998 characters fit the stack buffer with their terminator; 1999 and
  // longer take a heap buffer.
  for (size_t length : {1u, 1998u, 1999u, 2000u, 70000u}) {
    g_hookCalls.clear();
    std::string text(length, 'L');
    StdoutCapture capture;
    ConsolePrintf("%s", text.c_str());
    EXPECT_EQ(capture.Finish(), text) << length;
    ASSERT_EQ(g_hookCalls.size(), 1u);
    EXPECT_EQ(g_hookCalls[0].text, text);
    EXPECT_EQ(g_hookCalls[0].length, static_cast<int32_t>(length));
  }
}

TEST_F(ConsolePrintTest, WithoutHookWritesStdoutOnly) {
  ConsolePrintHook = nullptr;
  StdoutCapture capture;
  ConsolePrintf("plain\n");
  EXPECT_EQ(capture.Finish(), "plain\n");
  EXPECT_TRUE(g_hookCalls.empty());
}

}  // namespace
