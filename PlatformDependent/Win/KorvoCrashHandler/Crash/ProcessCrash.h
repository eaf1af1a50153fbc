#pragma once

#include <windows.h>

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// ProcessCrash's result for a crash the game survives: attach mode watches
// on. Otherwise it returns 0, 1 (a bug reporter was started) or the record
// errors of ExitCodes.h.
inline constexpr int kCrashNonFatal = -890;

// Loads the system libraries a crash needs (the debug-help library, and
// those of the progress window and of the identifier hashing) ahead of the
// first one: loading them while a crash is handled would add to the time the
// game stands frozen.
void LoadCrashLibraries();

// Turns one signalled crash of the game into the handler's outputs. `process`
// has full access; `config` is the copy taken when the crash event arrived.
int ProcessCrash(uint32_t processId, HANDLE process, uint64_t recordAddress, const CrashHandlerConfig& config,
                 bool terminate, bool waitForUser, bool skipMinidump, HANDLE responseEvent);
