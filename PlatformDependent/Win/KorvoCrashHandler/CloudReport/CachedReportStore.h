#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportStatus.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileHandle.h"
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
  // The report file, held open without sharing from its read until its
  // deletion, so an upload copy running at the same time skips it instead
  // of posting it a second time.
  FileHandle file;
};

// The per-user root the cache folder lives in, without a trailing
// separator: LocalLow application data, or the temporary folder. In a test
// build the environment variable KORVO_CRASH_REPORTS_ROOT replaces it.
const std::wstring& GetCrashReportsRoot();
// The root followed by "\Korvo\CrashReports\".
std::wstring GetCachedReportsFolder();
// The report path up to its last '.', then ".meta".
std::wstring GetSidecarPath(const std::wstring& reportPath);

// A project id goes into the upload's URL, so only [0-9A-Za-z._-] is
// allowed, and neither "." nor "..".
bool IsPlainProjectId(StringView projectId);

// Writes a new report file and its sidecar. An existing file of that name
// is never replaced: the result is then kReportWriteFailed with the last
// error ERROR_FILE_EXISTS. A report whose file or sidecar could not be
// written whole is deleted again (and logged), so the cache never holds a
// report that upload mode could not send.
CrashReportStatus WriteCachedReport(const std::vector<uint8_t>& bytes, const std::wstring& reportPath,
                                    StringView projectId);
// Checks the report against its sidecar; on kReportOk fills `report`,
// which then holds the report file open. A report that another process
// holds open reads as kReportMissingReport.
CrashReportStatus ReadCachedReport(const std::wstring& reportPath, CachedReport& report);
// Deletes the report that `report` holds open (read from `reportPath`),
// then its sidecar; a report that could not be deleted keeps its sidecar,
// so the next run can still send it.
CrashReportStatus DeleteCachedReport(const std::wstring& reportPath, CachedReport& report);
// The full paths of the cached reports, in the order the folder lists them.
std::vector<std::wstring> FindCrashReports();
