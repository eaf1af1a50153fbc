#pragma once

#include <cstdint>

// Result codes of the cached report store and of the cloud upload; upload
// mode prints each report's code as its text.
enum CrashReportStatus : uint32_t {
  kReportOk = 0,
  kReportMissingMetadata = 1,
  kReportMissingReport = 2,
  kReportMetadataCorrupt = 3,
  kReportCorrupt = 4,
  kReportUnknownVersion = 5,
  kReportWriteFailed = 6,
  kReportUploadFailed = 8,
  kReportTooLarge = 9,
  kReportEmptyProjectId = 10,
};

// "OK", "Missing metadata", ...; "Unknown error" for a code without a text.
const char* CrashReportStatusText(uint32_t status);
