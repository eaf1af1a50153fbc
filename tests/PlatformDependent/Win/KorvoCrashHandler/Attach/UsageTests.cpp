/*
 * Checks the usage line and exit code of PrintUsage by routing console output through a hook that
 * collects the lines in a global vector.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/Usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

std::vector<std::string> g_lines;

bool CaptureLine(int32_t, const char* text, int32_t) {
  g_lines.push_back(text);
  return false;
}

TEST(PrintUsage, PrintsProgramPathAsUTF8AndReturnsUsageError) {
  struct Case {
    const wchar_t* path;
    const char* line;
  };
  // U+00E9 in the wide path has to come out as the two bytes C3 A9; an empty path leaves two
  // spaces after the colon.
  const Case cases[] = {
      {L"C:\\Program Files\\Korvo\\KorvoCrashHandler64.exe",
       "Usage: C:\\Program Files\\Korvo\\KorvoCrashHandler64.exe <process ID> <shared region address>\n"},
      {L"C:\\caf\x00e9\\h.exe", "Usage: C:\\caf\xc3\xa9\\h.exe <process ID> <shared region address>\n"},
      {L"", "Usage:  <process ID> <shared region address>\n"},
  };
  ConsolePrintHook = CaptureLine;
  for (const Case& c : cases) {
    // Emptied per case, so the size check below counts the output of one call.
    g_lines.clear();
    EXPECT_EQ(PrintUsage(c.path), kExitUsageError);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], c.line);
  }
  // The hook is global and would otherwise still collect lines in later tests.
  ConsolePrintHook = nullptr;
}

}  // namespace
