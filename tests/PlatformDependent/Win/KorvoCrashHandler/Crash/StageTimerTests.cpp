#include "PlatformDependent/Win/KorvoCrashHandler/Crash/StageTimer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashProcessingStage.h"
#include "tests/support/StdoutCapture.h"

namespace {

TEST(StageTimer, EveryStageIsTimedAndPrintedWithoutAFile) {
  CrashHandlerConfig game;
  PXMReportWriter writer(game);
  StageTimer timer(writer);
  CrashDetailsData details;
  StdoutCapture capture;
  const int stages[] = {kStageStarted, kStageExceptionData, kStageMonoStatus, kStageCompleted};
  for (int stage : stages) {
    timer.RecordStageTiming(details, stage);
    Sleep(5);
  }
  const std::string output = capture.Finish();
  size_t at = 0;
  uint32_t total = 0;
  for (int stage : stages) {
    const std::string head = std::string("[Timing] ") + GetStageName(stage) + ": ";
    at = output.find(head, at);
    ASSERT_NE(at, std::string::npos) << output;
    unsigned sinceLast = 0;
    unsigned stageTotal = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + at + head.size(), "%u ms (total: %u ms)\n", &sinceLast, &stageTotal), 2);
    EXPECT_GE(stageTotal, total);
    EXPECT_GE(stageTotal, sinceLast);
    total = stageTotal;
  }
  ASSERT_EQ(details.stage_timings.size(), 4u);
  EXPECT_EQ(details.stage_timings[3].stage, kStageCompleted);
  EXPECT_EQ(details.total_processing_time_ms, total);
  EXPECT_EQ(details.debug_hint.ToStd(), GetStageName(kStageCompleted));
}

}  // namespace
