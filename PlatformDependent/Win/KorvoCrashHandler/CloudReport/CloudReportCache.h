#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"
#include "Runtime/Strings/StringView.h"

// Caches the report, gzip-compressed with its sidecar, for upload mode to
// send. A report without a project id could never be delivered and is not
// cached. Returns true once both files are written.
bool WriteCloudCrashReport(const CrashReport& report);

// Caches compressed report bytes as "<stem>.json.gz", or as "<stem>_1.json.gz",
// "<stem>_2.json.gz", ... when that name is taken (a report cached in the
// same millisecond, or another handler's).
bool CacheReportUnderFreeName(const std::vector<uint8_t>& compressed, const std::wstring& stem,
                              StringView projectId);
