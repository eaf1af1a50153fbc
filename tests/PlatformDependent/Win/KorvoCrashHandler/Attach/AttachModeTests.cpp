/*
 * Runs the crash handler as a separate process in attach mode and checks how it ends and what it
 * prints. A test starts the handler through TestGame, then ends or upsets it by an event, the
 * pipe, the watched process or bad arguments. The exit code tells an orderly stop, which is zero,
 * from each kind of failure. Most tests call Sync before acting, so that the handler is already
 * serving the pipe.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/ProcessModules.h"
#include "Runtime/Strings/StringConversions.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/MessageFrames.h"
#include "tests/support/TestGame.h"

namespace {

// Exit codes are unsigned on Windows, so these are negative numbers in that form: 0xFFFFFC7C is
// -900 and 0xFFFFFC85 is -891.
constexpr uint32_t kUsageError = 0xFFFFFC7C;
constexpr uint32_t kOpenProcessFailed = 0xFFFFFC7D;
constexpr uint32_t kCreateEventFailed = 0xFFFFFC7E;
constexpr uint32_t kInvalidStdin = 0xFFFFFC84;
constexpr uint32_t kReaderFailed = 0xFFFFFC85;

// No process has this id: ids are small multiples of four.
constexpr uint32_t kMissingPid = 4000000;

// Nothing is added after the payload lines, so the caller supplies each one complete with its
// index, indentation and line break.
std::string Corrupt(const std::string& text, const std::string& payloadLines) {
  return "Corrupt message sent to crash handler: " + text + "\nPayload:\n" + payloadLines;
}

// A game of its own process that lives until the test closes its input,
// then exits with the given code.
class WaitingGame {
 public:
  explicit WaitingGame(int exitCode) {
    ChildProcess::Options options;
    options.arguments = {L"exit-after-input", std::to_wstring(exitCode)};
    options.pipeStandardInput = true;
    // A constructor cannot return the result, so it is kept for the test to assert through
    // started().
    started_ = process_.Start(SiblingProgramPath(L"KorvoTestGame.exe"), options);
  }
  bool started() const { return started_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  bool started_ = false;
};

TEST(AttachMode, TerminationEventEndsWithZero) {
  TestGame game;
  ASSERT_TRUE(game.StartHandler());
  // The reader is now blocked on the pipe; the stop must cancel that read.
  ASSERT_TRUE(game.Sync());
  game.SignalTerminate();
  EXPECT_EQ(game.WaitForExit(), 0u);
  // The exit code alone would not show a reader that complained about its cancelled read, so the
  // output is searched as well.
  EXPECT_EQ(game.Output().find("IPC thread"), std::string::npos);
  EXPECT_EQ(game.Output().find("prematurely"), std::string::npos);
}

TEST(AttachMode, ClosedPipeEndsWithZero) {
  TestGame game;
  ASSERT_TRUE(game.StartHandler());
  ASSERT_TRUE(game.Sync());
  game.ClosePipe();
  // The end of the pipe counts as an orderly stop, not as a reader failure.
  EXPECT_EQ(game.WaitForExit(), 0u);
  EXPECT_EQ(game.Output().find("prematurely"), std::string::npos);
}

TEST(AttachMode, GameExitEndsWithZeroAndTellsTheGamesCode) {
  WaitingGame waiting(3);
  ASSERT_TRUE(waiting.started());
  ChildProcess& gameProcess = waiting.process();

  // The handler watches the waiting process instead of the test's own, which cannot exit during
  // the test. The pipe is not closed here, so the exit of the watched process must be what stops
  // the handler.
  TestGame game(gameProcess.processId());
  ASSERT_TRUE(game.StartHandler());
  ASSERT_TRUE(game.Sync());
  gameProcess.CloseInput();
  ASSERT_TRUE(gameProcess.Wait(TestGame::kPatienceMs));
  EXPECT_EQ(gameProcess.exitCode(), 3u);
  EXPECT_EQ(game.WaitForExit(), 0u);
  EXPECT_NE(game.Output().find("Process PID " + std::to_string(gameProcess.processId()) + " exited with code 3\n"),
            std::string::npos)
      << game.Output();
}

TEST(AttachMode, EventNameTakenByAnotherKindOfObjectIsRefused) {
  WaitingGame waiting(0);
  ASSERT_TRUE(waiting.started());
  const uint32_t pid = waiting.process().processId();
  // Windows keeps events and mutexes in one namespace, so an event cannot be created under a name
  // that a mutex holds. The mutex has to exist before the handler starts.
  HANDLE squatter = CreateMutexW(nullptr, FALSE, CrashEventName(L"KorvoCrashHandlerTerm_", pid).c_str());
  ASSERT_NE(squatter, nullptr);
  {
    // The inner block ends before the mutex is closed, so the name stays taken for the handler's
    // whole run.
    TestGame game(pid);
    ASSERT_TRUE(game.StartHandler());
    EXPECT_EQ(game.WaitForExit(), kCreateEventFailed);
    EXPECT_NE(game.Output().find("Couldn't create shared event for PID " + std::to_string(pid) + "\n"),
              std::string::npos)
        << game.Output();
  }
  CloseHandle(squatter);
}

// The libraries a crash needs are loaded before the first crash, so that
// loading them never adds to a crash's freeze.
TEST(AttachMode, TheLibrariesACrashNeedsAreLoadedBeforeTheFirstCrash) {
  TestGame game;
  ASSERT_TRUE(game.StartHandler());
  ASSERT_TRUE(game.Sync());
  std::vector<std::wstring> modules;
  ASSERT_TRUE(EnumerateModulesWithToolHelp(game.handler().processId(),
                                           [&](const char*, const char* moduleName, uint64_t, uint32_t) {
                                             std::wstring name = StdUTF8ToWide(moduleName);
                                             // Module names may come in any letter case, while the
                                             // comparison below is exact and uses lower-case
                                             // names.
                                             for (wchar_t& c : name) c = towlower(c);
                                             modules.push_back(name);
                                           }));
  for (const wchar_t* needed : {L"dbghelp.dll", L"comctl32.dll", L"bcrypt.dll"}) {
    EXPECT_NE(std::find(modules.begin(), modules.end(), needed), modules.end()) << StdWideToUTF8(needed);
  }
  game.SignalTerminate();
  EXPECT_EQ(game.WaitForExit(), 0u);
}

TEST(AttachMode, UnknownProcessCannotBeAttached) {
  TestGame game(kMissingPid);
  // Starting the handler succeeds even here; the failure to attach shows only in its exit code and
  // output.
  ASSERT_TRUE(game.StartHandler());
  EXPECT_EQ(game.WaitForExit(), kOpenProcessFailed);
  EXPECT_NE(game.Output().find("Couldn't attach to process PID 4000000\n"), std::string::npos)
      << game.Output();
}

TEST(AttachMode, NoStandardInputIsRefused) {
  TestGame game;
  // Both arguments are well formed, so the refusal must come from the missing input and not from
  // the argument check.
  ASSERT_TRUE(game.StartHandlerWithArguments({L"--attach", std::to_wstring(game.pid()), L"0"}, false));
  EXPECT_EQ(game.WaitForExit(), kInvalidStdin);
  EXPECT_NE(game.Output().find("Invalid pipe specified for STDIN.\n"), std::string::npos)
      << game.Output();
}

TEST(AttachMode, ArgumentsMustBeTwoDecimalNumbers) {
  struct Case {
    std::vector<std::wstring> arguments;
    uint32_t exitCode;
  };
  // The limits are tested from both sides: 4294967296 is one too many for 32 bits and
  // 18446744073709551616 one too many for 64, while the largest values that fit are accepted. An
  // accepted line is recognised by kOpenProcessFailed, since the handler gets as far as opening
  // the process. An empty process ID is accepted too.
  const Case cases[] = {
      {{L"--attach", L"1234", L"0x10"}, kUsageError},
      {{L"--attach", L"4294967296", L"0"}, kUsageError},
      {{L"--attach", L"12a4", L"0"}, kUsageError},
      {{L"--attach", L"1234"}, kUsageError},
      {{L"--attach", L"1234", L"5", L"6"}, kUsageError},
      {{L"--attach", L"1234", L"18446744073709551616"}, kUsageError},
      {{L"--attach", L"4294967295", L"18446744073709551615"}, kOpenProcessFailed},
      {{L"--attach", L"", L"0"}, kOpenProcessFailed},
      // Its own options go wherever they stand, in any case.
      {{L"--attach", L"--TERMINATE", L"4294967295", L"--wait-for-user", L"0", L"--skip-minidump-collection"},
       kOpenProcessFailed},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Copying wide characters one by one into a narrow string works because the arguments are
    // plain ASCII.
    for (const std::wstring& argument : c.arguments) trace += std::string(argument.begin(), argument.end()) + " ";
    SCOPED_TRACE(trace);
    TestGame game;
    ASSERT_TRUE(game.StartHandlerWithArguments(c.arguments));
    EXPECT_EQ(game.WaitForExit(), c.exitCode);
    const bool printedUsage = game.Output().find(" <process ID> <shared region address>\n") !=
                              std::string::npos;
    // The usage text must appear for a usage error and must be absent for the other outcome.
    EXPECT_EQ(printedUsage, c.exitCode == kUsageError) << game.Output();
  }
}

TEST(AttachMode, MalformedMessagesAreReportedAndTheReaderGoesOn) {
  TestGame game;
  ASSERT_TRUE(game.StartHandler());
  // A frame of length zero is still reported with one entry, an empty string at index 0.
  ASSERT_TRUE(game.SendRaw(EncodeRawFrame(0, "")));
  ASSERT_TRUE(game.Send({"SetAppName"}));
  ASSERT_TRUE(game.Send({"SetShowDialog", "True"}));
  // This valid message follows three faulty ones, so its echo shows that the reader went on. The
  // percent signs must come back unchanged, which they would not if the text were used as a printf
  // format.
  ASSERT_TRUE(game.Send({"SetAppName", "%s%s%n"}));
  ASSERT_TRUE(game.Sync());
  const std::string output = game.Output();
  EXPECT_NE(output.find(Corrupt("Unknown message", "  [0] \n")), std::string::npos) << output;
  EXPECT_NE(output.find(Corrupt("Expected parameter 'name'", "  [0] SetAppName\n")), std::string::npos);
  EXPECT_NE(output.find(Corrupt("Parameter for 'SetShowDialog' should be 'true' or 'false'",
                                "  [0] SetShowDialog\n  [1] True\n")),
            std::string::npos);
  EXPECT_NE(output.find("Message payload [2]: 'SetAppName' '%s%s%n' \n"), std::string::npos);
  game.ClosePipe();
  EXPECT_EQ(game.WaitForExit(), 0u);
}

TEST(AttachMode, OversizedLengthPrefixEndsTheReaderWithAnError) {
  TestGame game;
  ASSERT_TRUE(game.StartHandler());
  // The prefix claims 2147483648 bytes, one more than a signed 32-bit number holds, while only the
  // 10 of the name follow. The pipe stays open, so the reader must fail on the length itself
  // instead of waiting for the rest.
  ASSERT_TRUE(game.SendRaw(EncodeRawFrame(0x80000000ull, "SetAppName")));
  EXPECT_EQ(game.WaitForExit(), kReaderFailed);
  EXPECT_NE(game.Output().find("Inter-process communication between Korvo and the crash handler "
                                         "prematurely exited with code 13\n"),
            std::string::npos)
      << game.Output();
}

TEST(AttachMode, PayloadCutShortByTheGameIsDropped) {
  TestGame game;
  ASSERT_TRUE(game.StartHandler());
  ASSERT_TRUE(game.Sync());
  // The prefix promises 64 bytes but 16 are sent: 10 and 4 letters, each name with its terminating
  // zero. The explicit 16 keeps both zeros in the string. Closing the pipe then leaves 48 bytes
  // that never arrive.
  ASSERT_TRUE(game.SendRaw(EncodeRawFrame(64, std::string("SetAppName\0Game\0", 16))));
  game.ClosePipe();
  EXPECT_EQ(game.WaitForExit(), 0u);
  const std::string output = game.Output();
  EXPECT_NE(output.find(Corrupt("Message cut short", "  [0] SetAppName\n  [1] Game\n")), std::string::npos) << output;
  // The two strings that did arrive are complete, yet they may appear only in the report and not
  // as an accepted message.
  EXPECT_EQ(output.find("'SetAppName' 'Game'"), std::string::npos);
}

}  // namespace
