#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/Report/CrashReport.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"

// Fills the cloud report's native-crash threads and frames from a walk.
// Frames are not turned into report frames yet, so the report keeps no
// native crash.
class CrashReportListener final : public StackWalkListener {
 public:
  explicit CrashReportListener(CrashReport* report) : report_(report) {}

  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char*) override {}
  void OnCallstackEntry(uint32_t, CallstackEntry&) override {}
  void OnThreadBegin(uint32_t, const char*, bool) override {}
  void OnThreadEnd() override {}

 private:
  CrashReport* report_;
};
