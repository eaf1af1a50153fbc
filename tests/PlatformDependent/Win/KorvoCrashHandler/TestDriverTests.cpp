/*
 * Checks the helpers that other tests use to run programs: argument quoting, the environment
 * handed to the child, captured output, exit codes and failed starts. Quoting is checked against
 * the system's own parser, and the rest by running cmd.exe.
 */
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

// GetSystemDirectoryW returns the length without the terminator, so exactly the folder's text is
// copied before the name is added.
std::wstring SystemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length) + L"\\" + name;
}

TEST(TestDriver, QuotedArgumentsReadBackUnchanged) {
  const std::vector<std::wstring> arguments = {
      L"plain", L"", L"two words", L"quote\"inside", L"trailing\\", L"back\\\\slash \"both\"", L"C:\\dir with space\\",
  };
  std::wstring commandLine = L"program.exe";
  for (const std::wstring& argument : arguments) commandLine += L" " + QuoteArgument(argument);
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(commandLine.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  // parsed[0] is program.exe, so argument i comes back at i + 1.
  for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(std::wstring(parsed[i + 1]), arguments[i]);
  LocalFree(parsed);
}

TEST(TestDriver, PassesEnvironmentAndCapturesOutput) {
  ChildProcess::Options options;
  options.arguments = {L"/c", L"set", L"KORVO_DRIVER_VALUE"};
  options.environment[L"KORVO_DRIVER_VALUE"] = L"from the test";
  ProgramRun run = RunProgram(SystemProgram(L"cmd.exe"), options);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.output, "KORVO_DRIVER_VALUE=from the test\n");
  EXPECT_EQ(run.exitCode, 0u);
}

TEST(TestDriver, ReportsFullExitCode) {
  ChildProcess::Options options;
  options.arguments = {L"/c", L"exit", L"-900"};
  ProgramRun run = RunProgram(SystemProgram(L"cmd.exe"), options);
  ASSERT_TRUE(run.exited);
  // -900 seen as an unsigned 32-bit value is 0x100000000 - 0x384 = 0xFFFFFC7C; keeping just the
  // low byte would give 0x7C.
  EXPECT_EQ(run.exitCode, 0xFFFFFC7Cu);
}

TEST(TestDriver, MissingProgramIsNotStarted) {
  ChildProcess child;
  EXPECT_FALSE(child.Start(SiblingProgramPath(L"NoSuchProgram.exe"), {}));
  EXPECT_NE(child.startError(), 0u);
}

}  // namespace
