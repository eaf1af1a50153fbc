#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/TestFolder.h"

// What the stub bug reporter (bugreporter/StubBugReporterMain.cpp) was
// started with.
struct BugReporterRun {
  std::wstring commandLine;
  std::vector<std::wstring> arguments;
};

// Points the stub, when this process or a child of it starts it, at a
// record file of this object's own for its life.
class StubBugReporter {
 public:
  StubBugReporter();
  ~StubBugReporter();
  StubBugReporter(const StubBugReporter&) = delete;
  StubBugReporter& operator=(const StubBugReporter&) = delete;

  static std::wstring ProgramPath();

  // Waits for the record of a run and takes it, so the next run leaves a
  // new one. False when none came within the time.
  bool WaitForRun(BugReporterRun* run, DWORD milliseconds = 60000);

 private:
  TestFolder folder_;
  std::wstring record_;
};
