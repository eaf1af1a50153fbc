/*
 * Follows a formatted line from the print functions to its two receivers, the hook and stdout. The
 * text is formatted first, on the stack or on the heap depending on its length, then offered to
 * ConsolePrintHook, whose return value decides whether stdout gets it. The fixture installs a
 * recording hook and shares its results through globals, so SetUp clears them and TearDown removes
 * the hook before tests that run without the fixture.
 */
#include "Runtime/Logging/ConsolePrint.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Logging/FormattedLine.h"

#include "tests/support/StdoutCapture.h"

namespace {

// WithFormattedLine takes a va_list; this hands it one.
template <typename Sink>
void FormatLineForTest(const char* format, Sink&& sink, ...) {
  va_list arguments;
  va_start(arguments, sink);
  WithFormattedLine(format, arguments, sink);
  va_end(arguments);
}

// The text is copied into a std::string because the line passed to the hook may sit in a temporary
// buffer that is gone once the call returns.
struct HookCall {
  int32_t logType;
  std::string text;
  int32_t length;
};

std::vector<HookCall> g_hookCalls;
// Returned by RecordingHook: true lets the line go on to stdout, false stops it there.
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
  // RecordingHook appends to a plain vector without a lock, so it must not stay installed for the
  // test that prints from several threads.
  void TearDown() override { ConsolePrintHook = nullptr; }
};

TEST_F(ConsolePrintTest, HookSeesTextThenStdoutGetsIt) {
  StdoutCapture capture;
  ConsolePrintf("value %d %s\n", 7, "seven");
  EXPECT_EQ(capture.Finish(), "value 7 seven\n");
  ASSERT_EQ(g_hookCalls.size(), 1u);
  EXPECT_EQ(g_hookCalls[0].logType, kConsoleLogTypeDefault);
  EXPECT_EQ(g_hookCalls[0].text, "value 7 seven\n");
  // The length counts the line feed but not the terminator: "value 7 seven" has 13 characters,
  // plus one.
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

// Lines whose terminator fits the 2000-byte stack buffer are formatted on
// the stack, longer ones on the heap; both arrive whole.
TEST(FormattedLine, StackBufferUpTo1998CharactersHeapFrom1999) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // Gives the address range of the calling thread's stack. The sink runs on this same thread, so a
  // line address inside the range means the stack buffer was used.
  GetCurrentThreadStackLimits(&low, &high);
  struct Case {
    size_t length;
    bool onStack;
  };
  // The switch lies between 1998 and 1999 characters, which take 1999 and 2000 bytes with the
  // terminator.
  for (const Case& c : {Case{1, true}, Case{1998, true}, Case{1999, false}, Case{70000, false}}) {
    const std::string text(c.length, 'L');
    bool called = false;
    FormatLineForTest("%s", [&](const char* line, int length) {
      called = true;
      const ULONG_PTR at = reinterpret_cast<ULONG_PTR>(line);
      EXPECT_EQ(at >= low && at < high, c.onStack) << c.length;
      EXPECT_EQ(std::string(line, static_cast<size_t>(length)), text);
      EXPECT_EQ(line[length], '\0');
    }, text.c_str());
    // The checks inside the sink would pass unnoticed if it never ran, so the call itself is
    // checked too.
    EXPECT_TRUE(called);
  }
}

// The stream is looked up by whichever thread prints first; threads that
// print their first lines at once all reach it.
TEST(ConsoleStream, FirstPrintsFromManyThreadsAllArrive) {
  StdoutCapture capture;
  std::vector<std::thread> threads;
  // The index is captured by value, since the loop variable changes while the threads start.
  for (int i = 0; i < 8; ++i) threads.emplace_back([i] { ConsolePrintf("line %d\n", i); });
  for (std::thread& thread : threads) thread.join();
  const std::string output = capture.Finish();
  EXPECT_TRUE(ConsoleStreamIsSet());
  // Threads may print in any order, so each line is searched for instead of comparing the whole
  // output.
  for (int i = 0; i < 8; ++i) EXPECT_NE(output.find("line " + std::to_string(i) + "\n"), std::string::npos) << output;
}

TEST_F(ConsolePrintTest, LinesAroundTheStackBufferLimitArriveWhole) {
  for (size_t length : {1u, 1998u, 1999u, 2000u, 70000u}) {
    g_hookCalls.clear();
    std::string text(length, 'L');
    StdoutCapture capture;
    ConsolePrintf("%s", text.c_str());
    // The output equals the text exactly, so no line feed is added to a line that lacks one.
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
