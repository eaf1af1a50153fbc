// A stand-in game process for the handler's tests and the demo.
//   KorvoTestGame exit-after-input CODE   lives until its standard input
//                                         ends, then exits with CODE
//   KorvoTestGame demo                    starts a handler attached to itself,
//                                         sends it messages, asks it to stop
//                                         and prints what it said
//   KorvoTestGame crash                   crashes on a worker thread once a
//                                         line arrives (game/CrashScenarios.h)
//   KorvoTestGame crash-with-modules      the same after loading the
//                                         benchmark's 150 libraries
//   KorvoTestGame managed-crash           the same below managed code
//   KorvoTestGame flooded-jit-crash       the same, with JIT tables far too
//                                         large to copy
//   KorvoTestGame report-twice            reports two non-fatal crashes
//   KorvoTestGame managed-reports         a non-fatal report per input line
//                                         while a worker runs managed code
//   KorvoTestGame crash-demo FOLDER       a crash of the test game with its
//                                         handler attached (game/CrashDemo.h)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/TestGame.h"
#include "tests/support/game/CrashDemo.h"
#include "tests/support/game/CrashScenarios.h"

namespace {

int ExitAfterInput(const wchar_t* codeText) {
  const int code = static_cast<int>(wcstol(codeText, nullptr, 10));
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
  }
  return code;
}

int Demo() {
  TestGame game;
  if (!game.StartHandler()) {
    fprintf(stderr, "Could not start the crash handler\n");
    return 1;
  }
  game.Send({"SetAppName", "Korvo Demo"});
  game.Send({"SetCrashReportPath", "C:/Games/Demo/Crashes"});
  game.Send({"SetLogBufferSize", "20"});
  game.Send({"RecordLogMessage", "Level loaded", "1766347200", "120", "0"});
  const std::vector<std::string> last = {"SetShowDialog", "True"};
  game.Send(last);
  const bool handled = game.WaitUntilHandled(last);
  game.SignalTerminate();
  const uint32_t exitCode = game.WaitForExit();
  fputs(game.Output().c_str(), stdout);
  printf("crash handler exit code: 0x%08X (%d)\n", exitCode, static_cast<int>(exitCode));
  return handled && exitCode == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && wcscmp(argv[1], L"exit-after-input") == 0) return ExitAfterInput(argv[2]);
  if (argc == 2 && wcscmp(argv[1], L"demo") == 0) return Demo();
  if (argc == 2 && wcscmp(argv[1], L"crash") == 0) return RunFatalCrashScenario();
  if (argc == 2 && wcscmp(argv[1], L"crash-with-modules") == 0) return RunFatalCrashWithModulesScenario();
  if (argc == 2 && wcscmp(argv[1], L"managed-crash") == 0) return RunManagedCrashScenario();
  if (argc == 2 && wcscmp(argv[1], L"flooded-jit-crash") == 0) return RunManagedCrashWithFloodedJitTablesScenario();
  if (argc == 2 && wcscmp(argv[1], L"report-twice") == 0) return RunNonFatalReportsScenario();
  if (argc == 2 && wcscmp(argv[1], L"managed-reports") == 0) return RunManagedReportsScenario();
  if (argc == 3 && wcscmp(argv[1], L"crash-demo") == 0) return RunCrashDemo(argv[2]);
  fprintf(stderr,
          "Usage: KorvoTestGame exit-after-input CODE | demo | crash | crash-with-modules | managed-crash | "
          "flooded-jit-crash | "
          "report-twice | managed-reports | crash-demo FOLDER\n");
  return 2;
}
