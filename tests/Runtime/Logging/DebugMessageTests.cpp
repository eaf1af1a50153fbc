/*
 * Checks how a debug message record becomes text for two receivers, the console hook and the
 * listener list, which get different wording and log types. LogDebugMessage may first ask
 * StackTraceHook for a stack and a source location, while PrintDebugMessage is used here on
 * records whose fields are set by hand. The post-output hooks are checked for the order in which
 * they run. Hooks and list are process-wide pointers, so the fixture sets them up and clears them
 * around every test.
 */
#include "Runtime/Logging/DebugMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Logging/ConsolePrint.h"

namespace {

struct Output {
  int32_t logType;
  std::string text;
};

std::vector<Output> g_console;
std::vector<Output> g_listeners;
std::vector<std::string> g_postOutput;
int g_stackTraceHookCalls = 0;

bool CaptureConsole(int32_t logType, const char* text, int32_t) {
  g_console.push_back({logType, text});
  // Returning false keeps the captured text off the real stdout.
  return false;
}

void CaptureListener(int32_t logType, const char* text, int32_t) { g_listeners.push_back({logType, text}); }

StackTraceLocation FakeStackTrace(StringView, EngineString& detail, EngineString& stack, const EngineString& file,
                                  int32_t*, int32_t*, uint32_t, bool) {
  ++g_stackTraceHookCalls;
  detail.Assign("detail from hook");
  stack.Assign("\r\nframe one\r\nframe two");
  EXPECT_STREQ(file.c_str(), "Reporter.cpp");
  return StackTraceLocation{0, 77, EngineString("Hooked.cpp", kMemGeneral)};
}

class DebugMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_console.clear();
    g_listeners.clear();
    g_postOutput.clear();
    g_stackTraceHookCalls = 0;
    // Builds a circular list of one listener: the sentinel and the listener point at each other in
    // both directions. The sentinel has a null callback, so a walk has to stop on reaching it and
    // must not call it.
    sentinel_ = {&listener_, &listener_, nullptr};
    listener_ = {&sentinel_, &sentinel_, CaptureListener};
    LogListenerList = &sentinel_;
    ConsolePrintHook = CaptureConsole;
  }
  void TearDown() override {
    ConsolePrintHook = nullptr;
    // The list nodes are members of the fixture, so the global must let go of them before the
    // fixture is destroyed.
    LogListenerList = nullptr;
    StackTraceHook = nullptr;
    PostOutputHooks[0] = PostOutputHooks[1] = nullptr;
  }

  static DebugMessageRecord Record(const char* message, uint32_t mode) {
    return DebugMessageRecord(message, {"Reporter.cpp", "Report", 12, 3}, mode);
  }

  LogListener sentinel_{};
  LogListener listener_{};
};

TEST_F(DebugMessageTest, LogModeRecordPrintsMessageAndOneLineFeed) {
  LogDebugMessage(Record("Unexpected node type.", kDebugModeLog));
  ASSERT_EQ(g_console.size(), 1u);
  EXPECT_EQ(g_console[0].logType, 0);
  EXPECT_EQ(g_console[0].text, "Unexpected node type.\n");
  ASSERT_EQ(g_listeners.size(), 1u);
  EXPECT_EQ(g_listeners[0].logType, 0);
  // Listeners get one line feed more than the console for the same message.
  EXPECT_EQ(g_listeners[0].text, "Unexpected node type.\n\n");
}

TEST_F(DebugMessageTest, MessageLineBreaksAreNormalised) {
  struct Case {
    const char* message;
    const char* console;
  };
  // CR LF becomes a single line feed, and a message that already ends in a break gets no second
  // one. An empty message still prints one line feed.
  const Case cases[] = {
      {"already ends\n", "already ends\n"},
      {"two\r\nlines\r\n", "two\nlines\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) {
    g_console.clear();
    LogDebugMessage(Record(c.message, kDebugModeLog));
    ASSERT_EQ(g_console.size(), 1u);
    EXPECT_EQ(g_console[0].text, c.console);
  }
}

TEST_F(DebugMessageTest, LogTypesFollowModeBits) {
  struct Case {
    uint32_t mode;
    int32_t listenerType;
    int32_t consoleType;
  };
  // Listener and console types come from separate mappings: mode 0 gives 3 and 0, and 0x20000
  // gives 4 and 0. The last two rows set competing bits. In 0x204, bit 0x200 alone gives 2 and 0x4
  // alone gives 3; the listener type takes 2 and the console type takes 3.
  const Case cases[] = {
      {0x1, 0, 0},      {0x20000, 4, 0}, {0x20001, 4, 0}, {0x2, 1, 1},      {0x200000, 1, 1},
      {0x80, 2, 2},     {0x1000, 2, 0},  {0x4, 3, 3},     {0x400, 3, 3},    {0x0, 3, 0},
      {0x200, 2, 2},    {0x40, 0, 0},    {0x802, 0, 1},   {0x204, 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListenerLogType(c.mode), c.listenerType) << std::hex << c.mode;
    EXPECT_EQ(ConsoleLogType(c.mode), c.consoleType) << std::hex << c.mode;
  }
}

TEST_F(DebugMessageTest, AssertionPrefixOnlyReachesListeners) {
  DebugMessageRecord record = Record("x != 0", 0x2);
  record.detailText = "more detail";
  PrintDebugMessage(record);
  ASSERT_EQ(g_listeners.size(), 1u);
  EXPECT_EQ(g_listeners[0].logType, 1);
  // Listeners receive the prefix and the detail text as well, while the console line holds the
  // bare message.
  EXPECT_EQ(g_listeners[0].text, "Assertion failed: x != 0\nmore detail\n\n");
  ASSERT_EQ(g_console.size(), 1u);
  EXPECT_EQ(g_console[0].logType, 1);
  EXPECT_EQ(g_console[0].text, "x != 0\n");
}

TEST_F(DebugMessageTest, StackTraceHookTextAndFileTail) {
  StackTraceHook = FakeStackTrace;
  LogDebugMessage(Record("message", kDebugModeLog | kDebugModeFileAndLine));
  EXPECT_EQ(g_stackTraceHookCalls, 1);
  ASSERT_EQ(g_console.size(), 1u);
  // The leading break of the hook's stack does not produce an empty line after the message. The
  // tail uses the file and line the hook returned, and the hook's detail text does not reach the
  // console.
  EXPECT_EQ(g_console[0].text, "message\nframe one\nframe two\n\n(Filename: Hooked.cpp Line: 77)\n\n");

  g_console.clear();
  LogDebugMessage(Record("message", kDebugModeLog));
  ASSERT_EQ(g_console.size(), 1u);
  // Without the file-and-line bit the tail is gone, but the empty line that closes the stack
  // stays.
  EXPECT_EQ(g_console[0].text, "message\nframe one\nframe two\n\n");
}

TEST_F(DebugMessageTest, NoStackTraceBitSkipsTheHook) {
  StackTraceHook = FakeStackTrace;
  LogDebugMessage(Record("quiet", kDebugModeLog | kDebugModeNoStackTrace));
  EXPECT_EQ(g_stackTraceHookCalls, 0);
  ASSERT_EQ(g_console.size(), 1u);
  EXPECT_EQ(g_console[0].text, "quiet\n");
}

TEST_F(DebugMessageTest, FileTailSkipsBindingsHeaderAndLineZero) {
  // Each pair fails one condition for the tail: a bindings header, line zero, or an empty file
  // name. The stack text is still printed, so only the tail is missing.
  for (auto [file, line] : {std::pair{"Debug.bindings.h", 5}, std::pair{"Other.cpp", 0}, std::pair{"", 5}}) {
    g_console.clear();
    DebugMessageRecord record = Record("m", kDebugModeLog | kDebugModeFileAndLine);
    record.stackTraceText = "frame";
    record.file = file;
    record.line = line;
    PrintDebugMessage(record);
    ASSERT_EQ(g_console.size(), 1u);
    EXPECT_EQ(g_console[0].text, "m\nframe\n\n") << file;
  }
}

TEST_F(DebugMessageTest, ExistingStackNeedsTableOrForceBits) {
  struct Case {
    uint32_t mode;
    const char* console;
  };
  // The no-stack-trace bit hides a stack already in the record, and adding 0x100 brings it back.
  // The trailing CR LF in the stack text does not add an extra empty line.
  const Case cases[] = {
      {kDebugModeLog, "text\nframe\n\n"},
      {kDebugModeLog | kDebugModeNoStackTrace, "text\n"},
      {kDebugModeLog | kDebugModeNoStackTrace | 0x100, "text\nframe\n\n"},
      {0x4, "text\n"},  // listener type 3: no stack trace
  };
  for (const Case& c : cases) {
    g_console.clear();
    DebugMessageRecord record = Record("text", c.mode);
    record.stackTraceText = "frame\r\n";
    PrintDebugMessage(record);
    ASSERT_EQ(g_console.size(), 1u);
    EXPECT_EQ(g_console[0].text, c.console) << std::hex << c.mode;
  }
}

TEST_F(DebugMessageTest, PostOutputHooksRunInOrder) {
  // A lambda without captures converts to a plain function pointer, which is why the results go to
  // a global vector.
  PostOutputHooks[0] = [](const DebugMessageRecord& r) { g_postOutput.push_back(std::string("first:") + r.message); };
  PostOutputHooks[1] = [](const DebugMessageRecord& r) { g_postOutput.push_back(std::string("second:") + r.message); };
  LogDebugMessage(Record("done", kDebugModeLog));
  EXPECT_EQ(g_postOutput, (std::vector<std::string>{"first:done", "second:done"}));
}

}  // namespace
