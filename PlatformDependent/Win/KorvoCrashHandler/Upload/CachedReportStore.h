#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Upload/CrashReportStatus.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// Cloud crash reports wait in a per-user folder until upload mode sends
// them: "CrashReport<UTC timestamp>.json.gz" holds the gzip stream of the
// report's JSON, and beside it the 65-byte ".meta" sidecar (magic "KCRM",
// size, version, the report's digest and its project id).

inline constexpr uint32_t kCachedReportMetaSize = 65;
inline constexpr uint32_t kCachedReportMetaVersion = 0x300;
// Longest project id the sidecar holds, without its terminator.
inline constexpr size_t kMaxProjectIdLength = 36;

// A report read back from the store, ready to upload.
struct CachedReport {
  std::vector<uint8_t> bytes;
  EngineString projectId;
};

// The per-user root the cache folder lives in, without a trailing
// separator: LocalLow application data, or the temporary folder. The
// environment variable KORVO_CRASH_REPORTS_ROOT replaces it for one run.
const std::wstring& GetCrashReportsRoot();
// The root followed by "\Korvo\CrashReports\".
std::wstring GetCachedReportsFolder();
// The report path up to its last '.', then ".meta".
std::wstring GetSidecarPath(const std::wstring& reportPath);

// A project id goes into the upload's URL, so only [0-9A-Za-z._-] is
// allowed, and neither "." nor "..".
bool IsPlainProjectId(StringView projectId);

// Writes a new report file and its sidecar. An existing file of that name
// is never replaced: the result is then kReportWriteFailed.
CrashReportStatus WriteCachedReport(const std::vector<uint8_t>& bytes, const std::wstring& reportPath,
                                    StringView projectId);
// Checks the report against its sidecar; on kReportOk fills `report`.
CrashReportStatus ReadCachedReport(const std::wstring& reportPath, CachedReport& report);
// Deletes the report, then its sidecar; a report that could not be
// deleted keeps its sidecar, so the next run can still send it.
CrashReportStatus DeleteCachedReport(const std::wstring& reportPath);
// The full paths of the cached reports, in the order the folder lists them.
std::vector<std::wstring> FindCrashReports();
