/*
 * Creates one folder on the first call and returns the same one afterwards.
 */
#include "tests/support/TestCrashReportsRoot.h"

#include <windows.h>

#include "tests/support/TestFolder.h"

const std::wstring& UseTestCrashReportsRoot() {
  static TestFolder root;
  SetEnvironmentVariableW(L"KORVO_CRASH_REPORTS_ROOT", root.path().c_str());
  return root.path();
}
