#include "PlatformDependent/Win/KorvoCrashHandler/CrashHandlerMain.h"

#include <objbase.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>

#include "PlatformDependent/Win/KorvoCrashHandler/AbnormalTermination.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/AttachMode.h"
#include "PlatformDependent/Win/KorvoCrashHandler/ConsoleOutput.h"
#include "PlatformDependent/Win/KorvoCrashHandler/DebuggerWait.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineOptions.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileLog.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadHandOff.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadMode.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Startup/InitCleanupNode.h"

namespace {

int RunMode(int count, wchar_t** arguments, bool attach) {
  if (!attach) return RunUploadMode(count, arguments);
  CrashHandlerConfig config;
  int result = RunAttachMode(count, arguments, config);
  // Only a negative result counts as an error, so 1 also leads on to the upload. What
  // LaunchUploadMode does has no effect on the exit code, which stays that of attach mode.
  if (result < 0) {
    ConsolePrintf("KorvoCrashHandler: Crash handling completed with error code %d\n", result);
  } else {
    ConsolePrintf("KorvoCrashHandler: Crash handling completed successfully\n");
    LaunchUploadMode(count, arguments, config);
  }
  return result;
}

// COM and the failure handlers, the remaining shared options, then the mode.
int RunWithComAndHandlers(int count, wchar_t** arguments) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    ConsolePrintf("CoInitializeEx failed with code 0x%0x\n", static_cast<unsigned>(com));
    // This early return still passes through CloseFileLog and RunCleanupPass in the callers.
    return kExitFailure;
  }
  InstallAbnormalTerminationHandlers();
  // Comes before the debugger wait, which prints a line of its own.
  if (RemoveOption(count, arguments, L"--console")) OpenConsoleForOutput();
  if (RemoveOption(count, arguments, L"--wait-for-debugger")) WaitForDebugger();
  bool attach = RemoveOption(count, arguments, L"--attach");
  return RunMode(count, arguments, attach);
}

// The log file, when asked for, holds everything from here to the mode's
// closing line.
int RunWithArguments(int count, wchar_t** arguments, const wchar_t* commandLine) {
  if (!RemoveOption(count, arguments, L"--enable-file-log")) return RunWithComAndHandlers(count, arguments);
  // A substring of the raw line, unlike the mode's own test.
  const wchar_t* word = wcsstr(commandLine, L"--attach") ? L"attach" : L"upload";
  FileLog log;
  OpenFileLog(log, word);
  const int exitCode = RunWithComAndHandlers(count, arguments);
  CloseFileLog(log);
  return exitCode;
}

}  // namespace

int CrashHandlerMain(const wchar_t* commandLine) {
  RunInitPass();
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
  int exitCode = arguments ? RunWithArguments(count, arguments, commandLine) : kExitFailure;
  // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
  // releases everything; no argument may be used after it.
  if (arguments) LocalFree(arguments);
  RunCleanupPass();
  return exitCode;
}
