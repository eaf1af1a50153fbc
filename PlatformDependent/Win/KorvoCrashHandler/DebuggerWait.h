#pragma once

// Waits, without a time limit, until a debugger is attached: one line, then
// a check every 500 ms. Returns at once when one is already attached. The
// checks are parameters so the loop can be driven without a debugger.
using DebuggerPresentCheck = bool (*)();
using Sleeper = void (*)(unsigned long milliseconds);

bool SystemDebuggerPresent();
void SystemSleep(unsigned long milliseconds);

void WaitForDebugger(DebuggerPresentCheck debuggerPresent = SystemDebuggerPresent, Sleeper sleep = SystemSleep);
