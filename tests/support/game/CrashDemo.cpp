/*
 * Stages one crash from start to finish and reports on it. A test game starts first, because the
 * handler needs its process id and record address; the handler is then attached and configured
 * through messages, and only after the last of these is handled does the game get its trigger.
 * Both programs are waited for before the output is saved and the results are printed.
 */
#include "tests/support/game/CrashDemo.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/CrashingGame.h"
#include "tests/support/TestGame.h"

namespace {

bool WriteText(const std::wstring& path, const std::string& text) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first so the file is closed even after a short write, and a failure to flush
  // buffered data also counts.
  return fclose(file) == 0 && written;
}

std::wstring NewestCrashFolder(const std::wstring& crashes) {
  std::wstring newest;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((crashes + L"\\Crash_*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return newest;
  do {
    const std::wstring name = found.cFileName;
    // Names compare as text, so the newest is the one that sorts last: Crash_9 would rank above
    // Crash_10.
    if (name > newest) newest = name;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return crashes + L"\\" + newest;
}

}  // namespace

int RunCrashDemo(const wchar_t* folderText) {
  const std::wstring folder = folderText;
  const std::wstring crashes = folder + L"\\crashes";
  const std::wstring gameLog = folder + L"\\player.log";
  // Creates just the last level, so the parent must exist; a folder left by an earlier run is
  // reused.
  CreateDirectoryW(folder.c_str(), nullptr);
  WriteText(gameLog, "Level 1 loaded\nLevel 2 loading\n");

  CrashingGame game;
  if (!game.Start(L"crash")) {
    fprintf(stderr, "Could not start the test game\n");
    return 1;
  }
  printf("The test game runs as PID %u; its crash record is at 0x%llX.\n", game.pid(),
         static_cast<unsigned long long>(game.recordAddress()));

  TestGame handler(game.pid());
  // The cached report stays in the demo folder, where it can be looked at.
  const std::wstring reportsRoot = folder + L"\\reports";
  // Must come before StartHandler, which copies these values into the new process's environment;
  // it replaces the default root in the temporary test folder.
  handler.SetHandlerEnvironment(L"KORVO_CRASH_REPORTS_ROOT", reportsRoot);
  HandlerOptions options;
  options.recordAddress = game.recordAddress();
  options.extraArguments = {L"--terminate"};
  options.crashReporting = true;
  const std::vector<std::string> last = {"AddFile", StdWideToUTF8(gameLog), "The player's log"};
  bool ok = handler.StartHandler(options) && handler.Send({"SetAppName", "Korvo Demo"}) &&
            handler.Send({"SetMetaData", "ReportJson", R"({"appid":"korvo-demo","name":"Korvo Demo"})"}) &&
            handler.Send({"SetCrashReportPath", StdWideToUTF8(crashes)}) && handler.Send(last) &&
            handler.WaitUntilHandled(last);
  if (!ok) {
    fprintf(stderr, "Could not attach the crash handler\n");
    return 1;
  }
  printf("The crash handler is attached; the game now crashes on a worker thread.\n\n");
  game.Trigger();
  const bool gameEnded = game.process().Wait(TestGame::kPatienceMs);
  const uint32_t handlerExit = handler.WaitForExit();
  // The upload copy that the handler started on its way out.
  handler.WaitForHandlerChildren();
  const std::string output = handler.Output();
  const std::wstring logPath = folder + L"\\handler.log";
  WriteText(logPath, output);

  printf("What the crash handler printed:\n%s\n", output.c_str());
  // A game that outlived the wait has no exit code yet, so 0 is printed for it.
  printf("Game exit code:          0x%08X\n", gameEnded ? game.process().exitCode() : 0u);
  printf("Crash handler exit code: 0x%08X\n", handlerExit);
  const std::wstring crashFolder = NewestCrashFolder(crashes);
  printf("Crash folder:            %ls\n", crashFolder.c_str());
  printf("Minidump:                %ls\\crash.dmp\n", crashFolder.c_str());
  printf("Crash handler's log:     %ls\n", logPath.c_str());
  printf("Cached cloud reports:    %ls\\Korvo\\CrashReports\n", reportsRoot.c_str());
  // Success means the game died of the access violation it was meant to cause and the handler
  // ended with 0; a game that ends in another way gives 1.
  return gameEnded && game.process().exitCode() == EXCEPTION_ACCESS_VIOLATION && handlerExit == 0 ? 0 : 1;
}
