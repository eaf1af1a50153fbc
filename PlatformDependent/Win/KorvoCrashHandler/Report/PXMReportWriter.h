#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Attach/CrashHandlerConfig.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Report/PXMCrashDetails.h"
#include "Runtime/Strings/EngineString.h"

// Times the stages of one crash and, for the editor, keeps the crash-metrics
// file up to date. The crash-metrics file is not written yet: it is never
// created, so every write to it does nothing.
class PXMReportWriter {
 public:
  explicit PXMReportWriter(const CrashHandlerConfig& config);
  ~PXMReportWriter() { Close(); }
  PXMReportWriter(const PXMReportWriter&) = delete;
  PXMReportWriter& operator=(const PXMReportWriter&) = delete;

  bool CreateAndPrepareCrashFile();
  void SetBackupPath(const std::string& path) { backupPath_.Assign(path.data(), path.size()); }
  void UpdateCrashDetails(CrashDetailsData& details);
  // Names the stage in the details, appends its duration, refreshes the
  // file and prints the timing.
  void RecordStageTiming(CrashDetailsData& details, int stage);
  bool WriteBugReporterJson(CrashDetailsData& details, const std::wstring& path);
  void Close();

 private:
  const CrashHandlerConfig& config_;
  EngineString backupPath_{kMemCrashDetails};
  bool created_ = false;
  int64_t frequency_ = 1;
  int64_t start_ = 0;
  int64_t last_ = 0;
};
