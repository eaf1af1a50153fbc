#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "PlatformDependent/Win/KorvoCrashHandler/AbnormalTermination.h"
#include "PlatformDependent/Win/KorvoCrashHandler/AttachMode.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CommandLineOptions.h"
#include "PlatformDependent/Win/KorvoCrashHandler/ConsoleOutput.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashHandlerConfig.h"
#include "PlatformDependent/Win/KorvoCrashHandler/DebuggerWait.h"
#include "PlatformDependent/Win/KorvoCrashHandler/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/UploadHandOff.h"
#include "PlatformDependent/Win/KorvoCrashHandler/UploadMode.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

int RunMode(int count, wchar_t** arguments, bool attach) {
  if (!attach) return RunUploadMode(count, arguments);
  CrashHandlerConfig config;
  int result = RunAttachMode(count, arguments, config);
  if (result < 0) {
    ConsolePrintf("KorvoCrashHandler: Crash handling completed with error code %d\n", result);
  } else {
    ConsolePrintf("KorvoCrashHandler: Crash handling completed successfully\n");
    LaunchUploadMode(count, arguments);
  }
  return result;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The init pass of the init/cleanup registry belongs here, before anything
  // else runs.

  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return kExitFailure;

  // The handler's log file is not written yet: the option is only consumed.
  RemoveOption(count, arguments, L"--enable-file-log");

  int exitCode = kExitFailure;
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    ConsolePrintf("CoInitializeEx failed with code 0x%0x\n", static_cast<unsigned>(com));
  } else {
    InstallAbnormalTerminationHandlers();
    if (RemoveOption(count, arguments, L"--console")) OpenConsoleForOutput();
    if (RemoveOption(count, arguments, L"--wait-for-debugger")) WaitForDebugger();
    bool attach = RemoveOption(count, arguments, L"--attach");
    exitCode = RunMode(count, arguments, attach);
  }

  // The cleanup pass of the init/cleanup registry belongs here, last.
  LocalFree(arguments);
  return exitCode;
}
