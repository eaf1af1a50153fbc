#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashDataBlock.h"

class CrashStackWalker;

namespace OutOfProcessMono {
class Reader;
}

// mono_load_status values of the crash details.
inline constexpr int kMonoLoaded = 0;
inline constexpr int kMonoNoPath = 1;
inline constexpr int kMonoFileNotBound = 2;
inline constexpr int kMonoNoFile = 3;

// Binds the game's Mono runtime library from `monoPath` to read the game's
// managed frames out of process, and returns the load status. The reader
// is not built yet, so a configured library is reported as not bound.
int BindMonoRuntime(const std::string& monoPath, HANDLE process, const CrashDataBlock& record,
                    std::unique_ptr<OutOfProcessMono::Reader>* reader);

// Registers the reader's JIT tables as virtual modules and its function
// table callback with the symbol engine.
void RegisterMonoJitModules(HANDLE process, OutOfProcessMono::Reader& reader, CrashStackWalker& walker);
