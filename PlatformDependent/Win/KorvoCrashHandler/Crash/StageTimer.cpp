#include "PlatformDependent/Win/KorvoCrashHandler/Crash/StageTimer.h"

#include <windows.h>

#include <cmath>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashProcessingStage.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

int64_t ReadCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

uint32_t Milliseconds(int64_t ticks, int64_t frequency) {
  return static_cast<uint32_t>(std::lround(static_cast<double>(ticks) / static_cast<double>(frequency) * 1000.0));
}

}  // namespace

StageTimer::StageTimer(PXMReportWriter& writer) : writer_(writer) {
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) frequency_ = frequency.QuadPart;
  start_ = last_ = ReadCounter();
}

void StageTimer::RecordStageTiming(CrashDetailsData& details, int stage) {
  const int64_t now = ReadCounter();
  const uint32_t sinceLast = Milliseconds(now - last_, frequency_);
  const uint32_t total = Milliseconds(now - start_, frequency_);
  const char* name = GetStageName(stage);
  details.debug_hint.Assign(StringView(name));
  details.stage_timings.PushBack({stage, sinceLast});
  details.total_processing_time_ms = total;
  writer_.UpdateCrashDetails(details);
  ConsolePrintf("[Timing] %s: %u ms (total: %u ms)\n", name, sinceLast, total);
  last_ = now;
}
