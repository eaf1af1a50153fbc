#pragma once

#include <memory>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"
#include "Runtime/Strings/StringView.h"

// The cloud report of a crash, built from the game's "ReportJson" metadata,
// then stamped with the current time, the editor switch, the log ring's
// lines (oldest first) and the user metadata (ascending keys). Null when the
// game sent no report metadata.
std::unique_ptr<CrashReport> InitializeCrashReport(const CrashHandlerConfig& config,
                                                   GuidSource guidSource = &CoCreateGuid);

// Whether a client report id from the game may name files and go into a
// command line: 1 to 64 characters of [0-9A-Za-z_-].
bool IsUsableClientReportId(StringView id);
