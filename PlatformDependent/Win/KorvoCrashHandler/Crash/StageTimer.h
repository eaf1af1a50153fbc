#pragma once

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMReportWriter.h"

// Times the stages of one crash from the moment it is made: every crash's,
// a game's as well as the editor's.
class StageTimer {
 public:
  // `writer` (not owned) rewrites the crash-metrics file after each stage.
  explicit StageTimer(PXMReportWriter& writer);

  // Names the stage in the details, appends its milliseconds since the last
  // stage and the total so far, has the writer refresh the file, and prints
  // the timing.
  void RecordStageTiming(CrashDetailsData& details, int stage);

 private:
  PXMReportWriter& writer_;
  int64_t frequency_ = 1;
  int64_t start_ = 0;
  int64_t last_ = 0;
};
