#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/InitializeCrashReport.h"

#include <utility>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/UnixTime.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

constexpr size_t kMaxClientReportIdLength = 64;

bool IsIdCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

}  // namespace

bool IsUsableClientReportId(StringView id) {
  if (id.empty() || id.length() > kMaxClientReportIdLength) return false;
  for (char c : id) {
    if (!IsIdCharacter(c)) return false;
  }
  return true;
}

std::unique_ptr<CrashReport> InitializeCrashReport(const CrashHandlerConfig& config, GuidSource guidSource) {
  const std::string* reportJson = GetReportJson(config);
  if (!reportJson) return nullptr;

  auto report = std::make_unique<CrashReport>(guidSource);
  const EngineString generatedId = report->client_report_id;
  ReadCrashReport(reportJson->c_str(), *report);
  if (!IsUsableClientReportId(report->client_report_id)) {
    ConsolePrintf(
        "Ignoring client_report_id of %zu bytes from report metadata: not 1 to 64 characters of [0-9A-Za-z_-]\n",
        report->client_report_id.size());
    report->client_report_id = generatedId;
  }

  report->client_ts = CurrentUnixTimeMs();
  report->is_editor = config.isEditor;
  report->log_messages = SnapshotLogBuffer(config.LogBuffer());

  report->user_metadata.ClearAndDeallocate();
  report->user_metadata.Reserve(config.userMetaData.size());
  for (const auto& [key, value] : config.userMetaData) {
    UserMetadata entry;
    entry.key = key;
    entry.value = value;
    report->user_metadata.PushBack(entry);
  }
  return report;
}
