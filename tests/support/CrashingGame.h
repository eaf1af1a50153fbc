#pragma once

#include <cstdint>
#include <string>

#include "tests/support/ChildProcess.h"

// A test game in its own process that crashes on request: it starts,
// announces the address of its crash record, and runs its scenario (see
// game/CrashScenarios.h) once Trigger is called.
class CrashingGame {
 public:
  // "crash", "managed-crash", "flooded-jit-crash" or "report-twice";
  // `program` is the test game or a copy of it.
  bool Start(const std::wstring& scenario, const std::wstring& program = SiblingProgramPath(L"KorvoTestGame.exe"));
  bool Trigger();
  // Ends the game's input, so a game that lives on after its reports exits.
  void CloseInput() { process_.CloseInput(); }

  uint32_t pid() const { return process_.processId(); }
  uint64_t recordAddress() const { return recordAddress_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  uint64_t recordAddress_ = 0;
};
