/*
 * Polls for a debugger through two function parameters, whose defaults are thin wrappers around
 * the Windows calls.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/DebuggerWait.h"

#include <windows.h>

#include "Runtime/Logging/ConsolePrint.h"

bool SystemDebuggerPresent() { return IsDebuggerPresent() != FALSE; }

void SystemSleep(unsigned long milliseconds) { Sleep(milliseconds); }

void WaitForDebugger(DebuggerPresentCheck debuggerPresent, Sleeper sleep) {
  if (debuggerPresent()) return;
  ConsolePrintf("[CRASH HANDLER] Waiting for debugger...\n");
  // Sleeps before checking, since the check above has just failed.
  do {
    sleep(500);
  } while (!debuggerPresent());
}
