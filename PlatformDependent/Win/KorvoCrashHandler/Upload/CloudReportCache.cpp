/*
 * Turns a crash report into gzip-compressed JSON and stores it under a timestamped name among the
 * cached reports. Serializing and compressing happen once, up front; the loop after them only
 * looks for a free name and hands the same bytes to WriteCachedReport.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/CloudReportCache.h"

#include <windows.h>

#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Upload/CachedReportStore.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Report/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/GzipCompress.h"

namespace {

// Names tried for reports cached within one millisecond.
constexpr int kMaxNameAttempts = 100;

// Attempt 0 gives the bare stem plus ".json.gz", attempt 2 the stem plus "_2.json.gz".
std::wstring ReportPath(const std::wstring& stem, int attempt) {
  const std::wstring counter = attempt == 0 ? std::wstring() : L"_" + std::to_wstring(attempt);
  return stem + counter + L".json.gz";
}

}  // namespace

bool WriteCloudCrashReport(const CrashReport& report) {
  if (report.appid.empty()) return false;
  const EngineString json = SerializeCrashReport(report);
  std::vector<uint8_t> compressed;
  if (!GzipCompress(json.data(), json.size(), compressed)) return false;

  const std::wstring stem = GetCachedReportsFolder() + L"CrashReport" + FormatTimestamp();
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::wstring path = ReportPath(stem, attempt);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    const CrashReportStatus status = WriteCachedReport(compressed, path, report.appid);
    // Another handler may have taken the name in the meantime.
    if (status == kReportWriteFailed && GetLastError() == ERROR_FILE_EXISTS) continue;
    // Any failure other than a taken name ends the search here, without trying the next one.
    return status == kReportOk;
  }
  // Reached only when all 100 names were taken.
  return false;
}
