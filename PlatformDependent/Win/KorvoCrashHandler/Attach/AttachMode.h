#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// Watches the game named by the remaining arguments (program path, process
// id, crash record address) until it ends, crashes fatally, closes the
// message pipe or asks the handler to stop. Removes its own options from
// `arguments` in place (and `count` with them); `config` is filled by the
// game's messages meanwhile.
int RunAttachMode(int& count, wchar_t** arguments, CrashHandlerConfig& config);
