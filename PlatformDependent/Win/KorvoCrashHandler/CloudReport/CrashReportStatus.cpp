#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportStatus.h"

const char* CrashReportStatusText(uint32_t status) {
  switch (status) {
    case kReportOk:
      return "OK";
    case kReportMissingMetadata:
      return "Missing metadata";
    case kReportMissingReport:
      return "Missing report";
    case kReportMetadataCorrupt:
      return "Metadata corrupt or wrong version";
    case kReportCorrupt:
      return "Corrupt report";
    case kReportUnknownVersion:
      return "Unknown version";
    case kReportWriteFailed:
      return "Failed to write";
    case kReportUploadFailed:
      return "Failed to upload";
    case kReportEmptyProjectId:
      return "ProjectID is empty";
    default:
      return "Unknown error";
  }
}
