#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/CrashHandlerConfig.h"

// Starts the upload copy of the program after a successful attach mode. A
// failure is not reported.
void LaunchUploadMode(int count, wchar_t** arguments, const CrashHandlerConfig& config);
