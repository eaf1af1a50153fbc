#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CloudReportCache.h"

#include <windows.h>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/GzipCompress.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"

namespace {

// Names tried for reports cached within one millisecond.
constexpr int kMaxNameAttempts = 100;

std::wstring ReportPath(const std::wstring& stem, int attempt) {
  const std::wstring counter = attempt == 0 ? std::wstring() : L"_" + std::to_wstring(attempt);
  return stem + counter + L".json.gz";
}

}  // namespace

bool CacheReportUnderFreeName(const std::vector<uint8_t>& compressed, const std::wstring& stem,
                              StringView projectId) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::wstring path = ReportPath(stem, attempt);
    const CrashReportStatus status = WriteCachedReport(compressed, path, projectId);
    // The name is taken, possibly by another handler at this very moment.
    if (status == kReportWriteFailed && GetLastError() == ERROR_FILE_EXISTS) continue;
    return status == kReportOk;
  }
  return false;
}

bool WriteCloudCrashReport(const CrashReport& report) {
  if (report.appid.empty()) return false;
  const EngineString json = SerializeCrashReport(report);
  std::vector<uint8_t> compressed;
  if (!GzipCompress(json.data(), json.size(), compressed)) return false;
  return CacheReportUnderFreeName(compressed, GetCachedReportsFolder() + L"CrashReport" + FormatTimestamp(),
                                  report.appid);
}
