// Starts a program, prints its standard output and then its full 32-bit
// exit code, which a Linux shell running Wine cannot see.
//   KorvoTestDriver [--env NAME=VALUE]... [--timeout-ms N] PROGRAM [ARGUMENT]...
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"

int wmain(int count, wchar_t** arguments) {
  ChildProcess::Options options;
  DWORD timeout = INFINITE;
  int i = 1;
  for (; i + 1 < count; i += 2) {
    if (wcscmp(arguments[i], L"--env") == 0) {
      std::wstring assignment = arguments[i + 1];
      size_t equals = assignment.find(L'=');
      if (equals == std::wstring::npos || equals == 0) break;
      options.environment[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    } else if (wcscmp(arguments[i], L"--timeout-ms") == 0) {
      timeout = wcstoul(arguments[i + 1], nullptr, 10);
    } else {
      break;
    }
  }
  if (i >= count) {
    fprintf(stderr, "Usage: KorvoTestDriver [--env NAME=VALUE]... [--timeout-ms N] PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  for (int a = i + 1; a < count; ++a) options.arguments.push_back(arguments[a]);

  ProgramRun run = RunProgram(arguments[i], options, timeout);
  if (!run.started) {
    fprintf(stderr, "Could not start %s\n", StdWideToUTF8(arguments[i]).c_str());
    return 1;
  }
  fputs(run.output.c_str(), stdout);
  if (!run.exited) printf("timed out after %lu ms\n", static_cast<unsigned long>(timeout));
  printf("exit code: 0x%08X (%d)\n", run.exitCode, static_cast<int>(run.exitCode));
  return run.exited ? 0 : 1;
}
