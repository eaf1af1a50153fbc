// How long a crash freezes the game: each game crashes N times with the
// crash handler attached and N times with the reference program
// (CrashReference.cpp), interleaved, and the game's own measure of each
// freeze (crash event set to response event) is compared. The games are
// the test game, and the test game after loading the 150 libraries in
// bench-modules, as a real game has its hundred or two.
//   KorvoCrashBench [N]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/CrashingGame.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestGame.h"

namespace {

constexpr char kReportJson[] = R"({"appid":"crash-bench"})";

// The game's freeze in microseconds, or -1 when the crash went wrong.
double FreezeOf(CrashingGame& game) {
  if (!game.process().Wait(TestGame::kPatienceMs)) return -1;
  const std::string output = game.process().Output();
  const size_t at = output.find("freeze ");
  if (output.find("response received\n") == std::string::npos || at == std::string::npos) return -1;
  return std::strtod(output.c_str() + at + 7, nullptr);
}

struct Game {
  const char* name;
  const wchar_t* scenario;
  std::vector<double> handler;
  std::vector<double> reference;
};

double CrashWithHandler(const wchar_t* scenario) {
  CrashingGame game;
  if (!game.Start(scenario)) return -1;
  TestGame handler(game.pid());
  HandlerOptions options;
  options.recordAddress = game.recordAddress();
  if (!handler.StartHandler(options) ||
      !handler.Send({"SetCrashReportPath", StdWideToUTF8(handler.folder().Child(L"crashes"))}) ||
      !handler.Send({"SetMetaData", "ReportJson", kReportJson}) || !handler.Sync() || !game.Trigger()) {
    return -1;
  }
  const double freeze = FreezeOf(game);
  const uint32_t exitCode = handler.WaitForExit();
  handler.WaitForHandlerChildren();
  if (exitCode != 0 || handler.Output().find("writing minidump\n") == std::string::npos) return -1;
  return freeze;
}

double CrashWithReference(const wchar_t* scenario) {
  CrashingGame game;
  if (!game.Start(scenario)) return -1;
  TestFolder folder;
  ChildProcess reference;
  ChildProcess::Options options;
  options.arguments = {std::to_wstring(game.pid()), std::to_wstring(game.recordAddress()), folder.Child(L"crash.dmp")};
  if (!reference.Start(SiblingProgramPath(L"KorvoCrashReference.exe"), options) ||
      !reference.WaitForOutput("ready\n", TestGame::kPatienceMs) || !game.Trigger()) {
    return -1;
  }
  const double freeze = FreezeOf(game);
  if (!reference.Wait(TestGame::kPatienceMs) || reference.exitCode() != 0) return -1;
  return freeze;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 10;
  Game games[] = {{"test game", L"crash", {}, {}}, {"test game with 150 modules", L"crash-with-modules", {}, {}}};
  for (int round = 0; round < rounds; ++round) {
    for (Game& game : games) {
      // Alternate which goes first, so that drift in the machine's load
      // falls on both.
      for (int turn = 0; turn < 2; ++turn) {
        const bool handlerTurn = (turn == 0) == (round % 2 == 0);
        const double freeze = handlerTurn ? CrashWithHandler(game.scenario) : CrashWithReference(game.scenario);
        if (freeze < 0) {
          fprintf(stderr, "round %d, %s: the %s crash went wrong\n", round, game.name,
                  handlerTurn ? "handler" : "reference");
          return 1;
        }
        (handlerTurn ? game.handler : game.reference).push_back(freeze / 1000);
      }
      printf("round %2d, %s: handler %8.1f ms, reference %8.1f ms\n", round, game.name, game.handler.back(),
             game.reference.back());
      fflush(stdout);
    }
  }
  for (const Game& game : games) {
    const double handlerMedian = Median(game.handler);
    const double referenceMedian = Median(game.reference);
    printf("median freeze over %d crashes each, %s: handler %.1f ms, reference %.1f ms, ratio %.2fx\n", rounds,
           game.name, handlerMedian, referenceMedian, handlerMedian / referenceMedian);
  }
  return 0;
}
