#pragma once

#include <windows.h>

#include <string>

#include "Modules/JSONSerialize/Public/JSONDocument.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"
#include "Runtime/Strings/EngineString.h"

// For the editor, keeps the crash-metrics file of one crash (the game's
// header line, a line feed, its event JSON carrying the hashed crash details)
// and its backup up to date, and writes the bug reporter's plain
// crash-details file. Until the crash-metrics file is created every write
// does nothing.
class PXMReportWriter {
 public:
  explicit PXMReportWriter(const CrashHandlerConfig& config) : config_(config) {}
  ~PXMReportWriter() { Close(); }
  PXMReportWriter(const PXMReportWriter&) = delete;
  PXMReportWriter& operator=(const PXMReportWriter&) = delete;

  // Parses the game's crash event and creates the file, held open without
  // sharing until Close. False (mostly printed) when the event or the path
  // is unusable or the file cannot be created.
  bool CreateAndPrepareCrashFile();
  void SetBackupPath(const std::string& path) { backupPath_.Assign(path.data(), path.size()); }
  // Rewrites the crash-metrics file in place, then the backup.
  void WriteCrashFile();
  // Replaces the backup with `text`; false without a backup path or when it
  // cannot be written in full.
  bool WriteBackupFile(const EngineString& text);
  // The hashed details into the event, then WriteCrashFile.
  void UpdateCrashDetails(CrashDetailsData& details);
  // The plain details as the bug reporter's file; false when the
  // crash-metrics file was never created or the write failed.
  bool WriteBugReporterJson(CrashDetailsData& details, const std::wstring& path);
  void Close();

 private:
  const CrashHandlerConfig& config_;
  JSONDocument eventDocument_;
  EngineString headerLine_{kMemCrashDetails};
  EngineString backupPath_{kMemCrashDetails};
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool created_ = false;
};
