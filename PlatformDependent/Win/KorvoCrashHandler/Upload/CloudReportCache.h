#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/Report/CrashReport.h"

// Caches the report, gzip-compressed with its sidecar, for upload mode to
// send. A report without a project id could never be delivered and is not
// cached. Returns true once both files are written.
bool WriteCloudCrashReport(const CrashReport& report);
