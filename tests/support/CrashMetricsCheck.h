#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The files an editor crash leaves for the crash-metrics check
// (check_crash_metrics.py), and what the test knows of the crash.
struct CrashMetricsOutputs {
  std::wstring crashFile;
  std::wstring backupFile;
  std::wstring bugReporterFile;
  std::wstring cloudReportFile;

  std::string header;
  uint32_t threadId = 0;
  uint32_t exceptionCode = 0;
  uint64_t exceptionAddress = 0;
  std::vector<int> stages;
  // As the files write them: the outermost frame first.
  std::vector<std::string> managedFunctions;
  std::vector<std::string> nativeChain;
};

// Copies the files and the expectation into the subfolder `name` of the
// folder KORVO_CRASH_METRICS_DIR names; nothing when it is not set.
void KeepCrashMetricsForLinuxCheck(const std::wstring& name, const CrashMetricsOutputs& outputs);
