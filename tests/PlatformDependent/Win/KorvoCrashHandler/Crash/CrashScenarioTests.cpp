// The whole road of a crash through real processes: a test game that
// crashes, and the handler attached to it.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <map>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/CrashingGame.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WindowDriver.h"

namespace {

// Serves as the game's crash code and also as the exit code it must end with, whoever ends it.
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kInvalidParameterExit = 0x80070057;
constexpr int kProgressBar = 1001;

// Returns full paths. A folder that does not exist gives an empty list. The order is that of the
// file system, so a test with several results should not rely on it.
std::vector<std::wstring> CrashFolders(const std::wstring& crashes) {
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((crashes + L"\\Crash_*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folders;
  do {
    folders.push_back(crashes + L"\\" + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return folders;
}

// The handler attached to a crashing game, told where crashes go.
struct AttachedGame {
  // Declared before the handler and therefore destroyed after it: the handler goes away while the
  // game object still exists.
  CrashingGame game;
  // Made in Start, since it needs the process id of the running game.
  std::unique_ptr<TestGame> handler;
  std::wstring crashes;

  // The game starts first because its process id and record address are needed to attach the
  // handler. Settings are sent next, and the crash comes last. Returns false at the first step
  // that fails, without triggering the crash.
  bool Start(const std::wstring& scenario, const std::vector<std::wstring>& handlerArguments,
             const std::map<std::wstring, std::wstring>& handlerEnvironment = {},
             const std::vector<std::vector<std::string>>& messages = {}) {
    if (!game.Start(scenario)) return false;
    handler = std::make_unique<TestGame>(game.pid());
    // A process gets its environment when it starts, so the variables must be set before
    // StartHandler.
    for (const auto& [name, value] : handlerEnvironment) handler->SetHandlerEnvironment(name, value);
    crashes = handler->folder().Child(L"crashes");
    HandlerOptions options;
    options.recordAddress = game.recordAddress();
    options.extraArguments = handlerArguments;
    if (!handler->StartHandler(options) || !handler->Send({"SetCrashReportPath", StdWideToUTF8(crashes)})) {
      return false;
    }
    for (const auto& message : messages) {
      if (!handler->Send(message)) return false;
    }
    // Sync comes after the last setting and before the trigger, so that the crash is not handled
    // with settings still on their way. If Sync fails, the game is not triggered.
    return handler->Sync() && game.Trigger();
  }
};

TEST(CrashScenario, FatalCrashWithTerminateWritesTheDumpAndEndsTheGame) {
  AttachedGame attached;
  ASSERT_TRUE(attached.Start(L"crash", {L"--terminate"}));
  ASSERT_TRUE(attached.game.process().Wait(TestGame::kPatienceMs))
      << attached.handler->Output() << attached.game.process().Output();
  // The handler ends the game with the exception code, so anyone watching the game sees the same
  // exit code as for a crash that was left alone.
  EXPECT_EQ(attached.game.process().exitCode(), kAccessViolation);
  EXPECT_EQ(attached.handler->WaitForExit(), 0u);
  const std::string output = attached.handler->Output();
  EXPECT_NE(output.find("writing minidump\n"), std::string::npos) << output;
  EXPECT_NE(output.find("TerminateProcess called with exit code 0xc0000005, result: success\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[Timing] Parent process terminated: "), std::string::npos) << output;
  EXPECT_NE(output.find("KorvoCrashHandler: Crash handling completed successfully\n"), std::string::npos);
  // Terminated while it waited: the game never saw an answer.
  EXPECT_EQ(attached.game.process().Output().find("response received"), std::string::npos);

  const std::vector<std::wstring> folders = CrashFolders(attached.crashes);
  // Exactly one folder is required before the first entry is used.
  ASSERT_EQ(folders.size(), 1u);
  const std::wstring dump = folders[0] + L"\\crash.dmp";
  ASSERT_TRUE(PathExists(dump));
  // The Linux-side lldb check opens it.
  KeepForLinuxCheck("KORVO_CRASH_DUMP_DIR", dump, L"crash.dmp");
}

TEST(CrashScenario, FatalCrashWithoutTerminateAnswersTheGame) {
  AttachedGame attached;
  ASSERT_TRUE(attached.Start(L"crash", {L"--skip-minidump-collection"}));
  ASSERT_TRUE(attached.game.process().Wait(TestGame::kPatienceMs));
  // The game was answered and ended itself with its crash.
  EXPECT_NE(attached.game.process().Output().find("crashed with 0xC0000005\nresponse received\n"), std::string::npos)
      << attached.game.process().Output();
  // The exit code equals that of a terminated game. The line about the received response is what
  // shows that the game ended by itself.
  EXPECT_EQ(attached.game.process().exitCode(), kAccessViolation);
  EXPECT_EQ(attached.handler->WaitForExit(), 0u);
  const std::string output = attached.handler->Output();
  EXPECT_NE(output.find("Skipping minidump collection as requested.\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[Timing] Minidump skipped: "), std::string::npos) << output;
  EXPECT_EQ(output.find("TerminateProcess"), std::string::npos) << output;
  // The crash folder is made even when the dump is skipped.
  const std::vector<std::wstring> folders = CrashFolders(attached.crashes);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_FALSE(PathExists(folders[0] + L"\\crash.dmp"));
}

TEST(CrashScenario, NonFatalReportsAreAnsweredAndTheWatchGoesOn) {
  AttachedGame attached;
  ASSERT_TRUE(attached.Start(L"report-twice", {L"--terminate"}));
  // --terminate leaves a game whose crash is not fatal alone.
  ASSERT_TRUE(attached.game.process().WaitForOutput("still running\n", TestGame::kPatienceMs))
      << attached.game.process().Output();
  // The handler still answers after two reports, so it has gone back to watching. The folders are
  // listed after this point.
  ASSERT_TRUE(attached.handler->Sync());
  // Two crashes in quick succession, two folders, each with its dump.
  const std::vector<std::wstring> folders = CrashFolders(attached.crashes);
  ASSERT_EQ(folders.size(), 2u);
  for (const std::wstring& folder : folders) EXPECT_TRUE(PathExists(folder + L"\\crash.dmp")) << folder.c_str();

  // The game is still alive and its end cannot stop the handler, so the handler has to be told to
  // finish.
  attached.handler->SignalTerminate();
  EXPECT_EQ(attached.handler->WaitForExit(), 0u);
  EXPECT_EQ(attached.handler->Output().find("TerminateProcess"), std::string::npos);
  // The game waits for its input to close and then ends normally. The exit code of 0 confirms that
  // no report killed it.
  attached.game.CloseInput();
  ASSERT_TRUE(attached.game.process().Wait(TestGame::kPatienceMs));
  EXPECT_EQ(attached.game.process().exitCode(), 0u);
}

// A crash keeps the attach run's log; the upload copy's own log goes once
// it has delivered everything. A log folder setting too long for the
// handler gives way to the temporary folder.
TEST(CrashScenario, FatalCrashKeepsTheAttachLog) {
  for (const bool tooLong : {false, true}) {
    SCOPED_TRACE(tooLong ? "300-character log folder" : "log folder");
    AttachedGame attached;
    std::map<std::wstring, std::wstring> environment;
    // Three characters of drive prefix and 297 letters make 300, more than the 260 of the classic
    // Windows path limit.
    if (tooLong) environment[L"KORVO_CRASH_HANDLER_LOGS_DIR"] = L"C:\\" + std::wstring(297, L'x');
    ASSERT_TRUE(attached.Start(L"crash", {L"--skip-minidump-collection", L"--enable-file-log"}, environment));
    ASSERT_TRUE(attached.game.process().Wait(TestGame::kPatienceMs));
    EXPECT_EQ(attached.handler->WaitForExit(), 0u);
    // Child processes can outlive the handler and have logs of their own, so counting files before
    // they end could find more than one.
    ASSERT_TRUE(attached.handler->WaitForHandlerChildren());

    const TestFolder& folder = attached.handler->folder();
    // The fallback is looked for under the test's folder, which serves as the handler's temporary
    // folder here.
    const std::wstring logs = tooLong ? folder.Child(L"KorvoCrashHandlerLogs") : folder.Child(L"logs");
    const std::vector<std::wstring> names = FolderEntries(logs);
    ASSERT_EQ(names.size(), 1u);
    // The name carries the attached handler's process id, which ties the remaining log to that
    // process and not to one of its children.
    const std::wstring head =
        L"KorvoCrashHandler_attach_" + std::to_wstring(attached.handler->handler().processId()) + L"_";
    EXPECT_EQ(names[0].substr(0, head.size()), head) << StdWideToUTF8(names[0]);
    const std::string text = ReadFileText(logs + L"\\" + names[0]);
    // Lines end with a carriage return and line feed in the log file, but with a line feed alone
    // in the captured output.
    EXPECT_NE(text.find("Skipping minidump collection as requested.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("KorvoCrashHandler: Crash handling completed successfully\r\n"), std::string::npos) << text;
    if (tooLong) {
      EXPECT_TRUE(FolderEntries(folder.Child(L"logs")).empty());
    }
  }
}

// The bar's position once it reached `position` within the time, or the last
// one read.
int WaitForBarPosition(HWND window, int position) {
  // Lies outside the bar's range, so a result of -1 would mean that no position was read.
  int read = -1;
  // Counts the sleeps and not the time spent in the message call, so the real wait can be somewhat
  // longer.
  for (DWORD waited = 0; waited < TestGame::kPatienceMs; waited += 20) {
    // The window belongs to another process. This message carries no pointer, so it works across
    // the process border.
    read = static_cast<int>(SendDlgItemMessageW(window, kProgressBar, PBM_GETPOS, 0, 0));
    if (read == position) break;
    Sleep(20);
  }
  return read;
}

// With --wait-for-user the handler shows the crash to its end and stays
// until the window's close button is clicked.
void ShowAndCloseProgressWindow(AttachedGame& attached, const std::wstring& title, const wchar_t* screenshot) {
  // A failed assertion in this helper returns to the test, which then goes on to wait for the
  // handler's exit.
  HWND window = WaitForWindow(title, TestGame::kPatienceMs);
  ASSERT_NE(window, nullptr) << attached.handler->Output();
  // The bar must reach its end before the checks below, which look at the handler after its work
  // is done.
  EXPECT_EQ(WaitForBarPosition(window, 100), 100);
  // The game was answered while the window stays up.
  ASSERT_TRUE(attached.game.process().Wait(TestGame::kPatienceMs));
  // A timeout is the wanted result: after 200 milliseconds the handler is still running and
  // waiting for the user.
  EXPECT_EQ(WaitForSingleObject(attached.handler->handler().process(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
  if (screenshot != nullptr) {
    EXPECT_FALSE(TakeScreenshot(screenshot).empty());
  }
  // With --wait-for-user this click is what lets the handler exit, so the callers wait for its
  // exit code after this function.
  ASSERT_TRUE(ClickCloseButton(window));
}

TEST(CrashScenario, TheProgressWindowShowsTheCrashUntilTheUserClosesIt) {
  // The handler opens a real window, which needs a display to appear on.
  ASSERT_TRUE(HasVirtualDisplay());
  ScopedDisplayWindows displayWindows;
  AttachedGame attached;
  // An empty application name is sent on purpose, so the title has to get its first part from
  // elsewhere.
  ASSERT_TRUE(attached.Start(L"crash", {L"--wait-for-user"}, {},
                             {{"SetShowDialog", "true"}, {"SetAppName", ""}, {"SetInfo", "Level 3 failed to load"}}));
  // The game's file name stands for its empty name.
  ShowAndCloseProgressWindow(attached, L"KorvoTestGame.exe - Level 3 failed to load", L"progress-window");
  EXPECT_EQ(attached.handler->WaitForExit(), 0u);
  EXPECT_NE(attached.handler->Output().find("KorvoCrashHandler: Crash handling completed successfully\n"),
            std::string::npos);
}

TEST(CrashScenario, AnOverlongInfoTextIsCutInTheTitle) {
  ASSERT_TRUE(HasVirtualDisplay());
  ScopedDisplayWindows displayWindows;
  AttachedGame attached;
  const std::string info(600, 'i');
  ASSERT_TRUE(attached.Start(L"crash", {L"--wait-for-user"}, {},
                             {{"SetShowDialog", "true"}, {"SetAppName", "Demo"}, {"SetInfo", info}}));
  // 511 characters and the terminating null fill the title.
  ShowAndCloseProgressWindow(attached, L"Demo - " + std::wstring(504, L'i'), nullptr);
  const uint32_t exitCode = attached.handler->WaitForExit();
  // Tested separately from the check for zero, so that a title rejected as an invalid parameter
  // can be told from other failures.
  EXPECT_NE(exitCode, kInvalidParameterExit);
  EXPECT_EQ(exitCode, 0u) << attached.handler->Output();
  const std::vector<std::wstring> folders = CrashFolders(attached.crashes);
  ASSERT_EQ(folders.size(), 1u);
  // Cutting the title must not cost the crash its dump.
  EXPECT_TRUE(PathExists(folders[0] + L"\\crash.dmp"));
}

}  // namespace
