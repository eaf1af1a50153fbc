#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"

// Binds the game's Mono runtime library from `monoPath` (absolute) to read
// the game's managed frames out of process, loads the game's JIT tables
// and returns the mono_load_status. The reader is made only when the
// library was bound.
int BindMonoRuntime(const std::string& monoPath, HANDLE process, const CrashDataBlock& record,
                    std::unique_ptr<OutOfProcessMono::Reader>* reader);
