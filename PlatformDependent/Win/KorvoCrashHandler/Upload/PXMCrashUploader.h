#pragma once

#include <string>

#include "Runtime/Strings/EngineString.h"

// The crash-metrics events endpoint of this run: the built-in default until
// upload mode's "pxmUrl=" replaces it.
EngineString& EventsUrl();

// The sending side of the crash-metrics files that crashes left pending.
class PXMCrashUploader {
 public:
  // One pass over the pending files; either path may be empty.
  static void ProcessPendingCrashFiles(const std::wstring& crashMetricsFile, const std::wstring& backupFile);
};
