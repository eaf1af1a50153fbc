/*
 * Checks that the installed handlers end the process with a distinct exit code and message for an
 * invalid parameter and for abort. The cases that end the process run as death tests in a child.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/AbnormalTermination.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

// Death tests read the child's standard error; the handlers print to
// standard output, so the hook copies each line across.
bool CopyToStandardError(int32_t, const char* text, int32_t length) {
  // WriteFile bypasses the C runtime's buffers, so the text is out even if the process ends
  // without flushing them.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
  return true;
}

TEST(TerminationHandlers, InstallsInvalidParameterHandler) {
  InstallAbnormalTerminationHandlers();
  EXPECT_EQ(_get_invalid_parameter_handler(), &OnInvalidParameter);
  // SetErrorMode returns the previous mode, which is what gets checked; the call also resets this
  // process's mode to 0.
  EXPECT_EQ(SetErrorMode(0) & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
            static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX));
}

TEST(TerminationHandlersDeathTest, InvalidParameterEndsProcessWithItsCode) {
  // The hook and the handlers are set inside the statement, so they take effect in the child.
  EXPECT_EXIT(
      {
        ConsolePrintHook = CopyToStandardError;
        InstallAbnormalTerminationHandlers();
        _get_invalid_parameter_handler()(L"expression", L"function", L"file.cpp", 10, 0);
      },
      ::testing::ExitedWithCode(static_cast<int>(kExitInvalidParameter)),
      "^Crash handler abnormally terminating due to invalid parameter handler\n$");
}

TEST(TerminationHandlersDeathTest, AbortEndsProcessWithItsCode) {
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(
      {
        ConsolePrintHook = CopyToStandardError;
        InstallAbnormalTerminationHandlers();
        abort();
      },
      ::testing::ExitedWithCode(static_cast<int>(kExitAbort)),
      "^Crash handler abnormally terminating due to abort\\(\\)\n$");
}

}  // namespace
