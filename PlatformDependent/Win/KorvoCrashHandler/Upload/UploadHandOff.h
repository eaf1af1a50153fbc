#pragma once

#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// Starts the upload copy of the program after a successful attach mode and
// leaves the crash-metrics fallback header for it. `count` and `arguments`
// are what remains once start-up and attach mode removed their options. A
// failure is not reported.
void LaunchUploadMode(int count, wchar_t** arguments, const CrashHandlerConfig& config);

// The upload copy's command line: the remaining arguments, the shared
// options found in `rawCommandLine`, then "pxmUrl=" and "pxmBackup=". Every
// piece is quoted and ends with a blank.
std::wstring BuildUploadCommandLine(int count, wchar_t** arguments, const wchar_t* rawCommandLine,
                                    const CrashHandlerConfig& config);

// Saves the first line of the crash event text as the fallback header when
// it is a valid crash-metrics header; otherwise leaves any earlier one.
void WriteFallbackHeader(const std::string& crashEventString);
