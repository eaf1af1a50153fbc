#include "PlatformDependent/Win/KorvoCrashHandler/AbnormalTermination.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

// msvcrt has no _set_abort_behavior; later C runtimes do. Call it only when
// the loaded runtime exports it.
void SetAbortBehaviorWhenAvailable() {
  using SetAbortBehavior = unsigned int(__cdecl*)(unsigned int flags, unsigned int mask);
  for (const wchar_t* runtime : {L"ucrtbase.dll", L"msvcrt.dll"}) {
    // Finds only modules that are already loaded and takes no reference, so there is nothing to
    // release.
    HMODULE module = GetModuleHandleW(runtime);
    if (!module) continue;
    auto setAbortBehavior = GetLibraryFunction<SetAbortBehavior>(module, "_set_abort_behavior");
    if (setAbortBehavior) {
      setAbortBehavior(_CALL_REPORTFAULT, _CALL_REPORTFAULT);
      return;
    }
  }
}

}  // namespace

void InstallAbnormalTerminationHandlers() {
  // Child processes inherit this mode by default.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  _set_invalid_parameter_handler(OnInvalidParameter);
  SetAbortBehaviorWhenAvailable();
  signal(SIGABRT, OnAbortSignal);
}

// The arguments go unused; release C runtimes pass null for the texts.
void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  ConsolePrintf("Crash handler abnormally terminating due to invalid parameter handler\n");
  TerminateProcess(GetCurrentProcess(), kExitInvalidParameter);
}

void OnAbortSignal(int) {
  ConsolePrintf("Crash handler abnormally terminating due to abort()\n");
  // Ending here keeps control from returning to abort().
  TerminateProcess(GetCurrentProcess(), kExitAbort);
}
