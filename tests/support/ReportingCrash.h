#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/CrashingGame.h"
#include "tests/support/TestGame.h"

// A fatal crash of the test game whose handler has crash reporting on: the
// handler ends the game (--terminate), caches the cloud report and hands
// off to its upload copy, which posts to `baseUrl`.
class ReportingCrash {
 public:
  struct Settings {
    std::string baseUrl;
    std::string reportJson;
    std::vector<std::wstring> extraArguments;
    // Sent after the report metadata.
    std::vector<std::vector<std::string>> messages;
    std::wstring game = SiblingProgramPath(L"KorvoTestGame.exe");
    std::wstring handler = SiblingProgramPath(L"KorvoCrashHandler64.exe");
  };

  // True once the game, the handler (with exit code 0) and its upload copy
  // have ended.
  bool Crash(const Settings& settings);
  TestGame& handler() { return *handler_; }

 private:
  CrashingGame game_;
  std::unique_ptr<TestGame> handler_;
};
