/*
 * Starts the game with its input piped, reads the record address from its first output, and later
 * sends "go" to set off the crash.
 */
#include "tests/support/CrashingGame.h"

#include <cstdlib>

#include "tests/support/TestGame.h"

bool CrashingGame::Start(const std::wstring& scenario, const std::wstring& program) {
  ChildProcess::Options options;
  options.arguments = {scenario};
  options.pipeStandardInput = true;
  if (!process_.Start(program, options)) return false;
  if (!process_.WaitForOutput("\n", TestGame::kPatienceMs)) return false;
  const std::string output = process_.Output();
  const size_t start = output.find("record ");
  if (start == std::string::npos) return false;
  // Skips the seven characters of "record " and reads a decimal number; text that is no number
  // gives 0, which counts as a failed start.
  recordAddress_ = std::strtoull(output.c_str() + start + 7, nullptr, 10);
  return recordAddress_ != 0;
}

bool CrashingGame::Trigger() { return process_.WriteInput("go\n", 3); }
