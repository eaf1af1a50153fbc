#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolder.h"

namespace {

const char kUsageErrorLine[] = "KorvoCrashHandler: Crash handling completed with error code -900\n";
const char kNoReportsLines[] = "Found 0 potential reports:\nFound 0 pending PXM crash files\nDone.\n";
const char kNoSuchProcessLines[] =
    "Couldn't attach to process PID 4000000\n"
    "KorvoCrashHandler: Crash handling completed with error code -899\n";

std::wstring HandlerPath() { return SiblingProgramPath(L"KorvoCrashHandler64.exe"); }

std::string UsageLine() {
  return "Usage: " + StdWideToUTF8(HandlerPath()) + " <process ID> <shared region address>\n";
}

// Upload mode looks at an empty cache and an empty temporary folder of its
// own; a log goes there too.
ProgramRun RunHandler(std::vector<std::wstring> arguments) {
  TestFolder reportsRoot;
  ChildProcess::Options options;
  options.arguments = std::move(arguments);
  options.environment = {{L"KORVO_CRASH_REPORTS_ROOT", reportsRoot.path()},
                         {L"KORVO_CRASH_HANDLER_LOGS_DIR", reportsRoot.Child(L"logs")},
                         {L"TMP", reportsRoot.path()}};
  return RunProgram(HandlerPath(), options);
}

TEST(WinMain, NoArgumentsRunsUploadMode) {
  ProgramRun run = RunHandler({});
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, kNoReportsLines);
}

TEST(WinMain, AttachWithoutRecordAddressIsUsageError) {
  ProgramRun run = RunHandler({L"--attach", L"1234"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.output, UsageLine() + kUsageErrorLine);
  EXPECT_EQ(run.exitCode, 0xFFFFFC7Cu);
}

TEST(WinMain, SharedOptionsAreRemovedWhateverTheirCaseAndCount) {
  struct Case {
    std::vector<std::wstring> arguments;
    uint32_t exitCode;
    bool usage;
    bool attachMode;
  };
  const Case cases[] = {
      // Attach mode gets exactly the process id and the address, and then
      // finds no such process.
      {{L"--ATTACH", L"4000000", L"5678"}, 0xFFFFFC7D, false, true},
      {{L"--attach", L"--attach", L"4000000", L"5678"}, 0xFFFFFC7D, false, true},
      {{L"4000000", L"--Console", L"--attach", L"--CONSOLE", L"5678", L"--enable-file-log", L"--ENABLE-FILE-LOG"},
       0xFFFFFC7D,
       false,
       true},
      {{L"--attach", L"1234", L"5678", L"extra"}, 0xFFFFFC7C, true, true},
      {{L"--attach", L"--attach"}, 0xFFFFFC7C, true, true},
      // Not the option as a whole argument: upload mode.
      {{L"--attachment", L"1234", L"5678"}, 0, false, false},
      {{L"--console", L"--enable-file-log"}, 0, false, false},
  };
  for (const Case& c : cases) {
    std::wstring joined;
    for (const std::wstring& argument : c.arguments) joined += argument + L" ";
    SCOPED_TRACE(StdWideToUTF8(joined));
    ProgramRun run = RunHandler(c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::string expected = kNoReportsLines;
    if (c.attachMode) expected = c.usage ? UsageLine() + kUsageErrorLine : kNoSuchProcessLines;
    EXPECT_EQ(run.output, expected);
  }
}

// The process id is printed as the signed number the format asks for.
TEST(WinMain, HighestProcessIdIsPrintedAsMinusOne) {
  ProgramRun run = RunHandler({L"--attach", L"4294967295", L"5678"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0xFFFFFC7Du);
  EXPECT_EQ(run.output,
            "Couldn't attach to process PID -1\n"
            "KorvoCrashHandler: Crash handling completed with error code -899\n");
}

// No debugger comes under Wine, so the handler keeps waiting: the test sees
// the line, checks that the mode has not run, and ends the process.
TEST(WinMain, WaitForDebuggerPrintsItsLineAndWaits) {
  ChildProcess handler;
  ChildProcess::Options options;
  options.arguments = {L"--WAIT-FOR-DEBUGGER", L"--attach", L"1234"};
  ASSERT_TRUE(handler.Start(HandlerPath(), options));
  ASSERT_TRUE(handler.WaitForOutput("[CRASH HANDLER] Waiting for debugger...\n", 60000)) << handler.Output();
  EXPECT_FALSE(handler.Wait(0));
  handler.Terminate(7);
  EXPECT_EQ(handler.Output(), "[CRASH HANDLER] Waiting for debugger...\n");
  EXPECT_EQ(handler.exitCode(), 7u);
}

}  // namespace
