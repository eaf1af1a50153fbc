#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadMode.h"

#include <cstdint>
#include <cwchar>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineOptions.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/HttpPost.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMCrashUploader.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadSettings.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

// The header announces this text and the body's delimiter lines repeat it after two more hyphens,
// so both must use the same constant.
constexpr const char* kBoundary = "----------U1jbSBs70gynyeVHvZG7bz";
// Only room reserved ahead for the form text around the report; it limits nothing.
constexpr size_t kBodyFraming = 2048;
// The limit itself is refused: 2147483647 bytes is the largest body that passes.
constexpr uint64_t kMaxBodyBytes = uint64_t{1} << 31;

// `hasUrl` tells whether "pxmUrl=" was given; without it the default address stays.
struct CrashMetricsArguments {
  bool hasUrl = false;
  std::wstring url;
  std::wstring file;
  std::wstring backup;
};

// The rest of `argument` after `prefix` (case-sensitive) into `target`.
bool TakePrefixed(const wchar_t* argument, const wchar_t* prefix, std::wstring& target) {
  const size_t length = wcslen(prefix);
  // "pxmFile=C:\a" leaves "C:\a". Without a match `target` keeps its earlier value, so other
  // arguments do not wipe it.
  if (wcsncmp(argument, prefix, length) != 0) return false;
  target = argument + length;
  return true;
}

// Every argument counts, the program path included; the last of each wins.
CrashMetricsArguments ReadCrashMetricsArguments(int count, wchar_t** arguments) {
  CrashMetricsArguments result;
  for (int i = 0; i < count; ++i) {
    if (TakePrefixed(arguments[i], L"pxmUrl=", result.url)) result.hasUrl = true;
    TakePrefixed(arguments[i], L"pxmFile=", result.file);
    TakePrefixed(arguments[i], L"pxmBackup=", result.backup);
  }
  return result;
}

void AppendFormField(EngineString& body, const char* name, const char* value) {
  AppendFormat(body, "--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n", kBoundary, name, value);
}

}  // namespace

CrashReportStatus UploadCrashReport(const CachedReport& report) {
  if (report.bytes.empty()) return kReportMissingReport;
  const EngineString url =
      FormatToEngineString("%s/api/v2/projects/%s/reports", ReportsBaseUrl().c_str(), report.projectId.c_str());
  if (report.projectId.empty()) return kReportEmptyProjectId;

  EngineString body;
  body.Reserve(report.bytes.size() + kBodyFraming);
  AppendFormField(body, "ver", "1.0");
  AppendFormField(body, "lan", "en");
  AppendFormat(body,
               "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"data.crashreportevent.gz\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n",
               kBoundary);
  // The length is passed because the report is binary and may hold zero bytes.
  body.Append(reinterpret_cast<const char*>(report.bytes.data()), report.bytes.size());
  // The two hyphens after the boundary mark the end of the whole multipart body.
  AppendFormat(body, "\r\n--%s--\r\n", kBoundary);
  if (body.size() >= kMaxBodyBytes) return kReportTooLarge;

  EngineString headers;
  // Written after the closing delimiter is in place, since Content-Length must count the form text
  // as well as the report.
  AppendFormat(headers, "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %llu\r\n", kBoundary,
               static_cast<unsigned long long>(body.size()));
  const HttpResult result = HttpPost(SplitUrl(url.c_str()), headers, body);
  return result.status == kHttpSuccess ? kReportOk : kReportUploadFailed;
}

int RunUploadMode(int count, wchar_t** arguments) {
  const bool mayDelete = !RemoveOption(count, arguments, L"--no-delete");

  const std::vector<std::wstring> reports = FindCrashReports();
  ConsolePrintf("Found %u potential reports:\n", static_cast<unsigned>(reports.size()));
  for (const std::wstring& path : reports) {
    ConsolePrintf(" .. %s: ", StdWideToUTF8(path).c_str());
    CachedReport report;
    // `status` keeps the first failure, and that is the text printed after the path. With
    // "--no-delete" an accepted report stays and is still printed as accepted.
    CrashReportStatus status = ReadCachedReport(path, report);
    if (status == kReportOk) status = UploadCrashReport(report);
    if (status == kReportOk && mayDelete) DeleteCachedReport(path, report);
    ConsolePrintf("%s\n", CrashReportStatusText(status));
  }

  const CrashMetricsArguments metrics = ReadCrashMetricsArguments(count, arguments);
  // Must come before the pass, as UploadContent reads EventsUrl for each post.
  if (metrics.hasUrl) EventsUrl() = EngineString(StdWideToUTF8(metrics.url), kMemGeneral);
  PXMCrashUploader::ProcessPendingCrashFiles(metrics.file, metrics.backup);

  ConsolePrintf("Done.\n");
  return kExitSuccess;
}
