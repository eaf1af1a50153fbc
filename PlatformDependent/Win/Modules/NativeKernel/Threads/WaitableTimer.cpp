/*
 * Turns seconds into the units Windows waits take and blocks a thread on a timer its caller owns.
 * The conversions clamp their input first, and Wait uses the due time to arm the timer before
 * waiting for it.
 */
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/WaitableTimer.h"

#include <cmath>

#include "Runtime/Logging/DebugMessage.h"
#include "Runtime/Logging/Win32Error.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

constexpr DWORD kLongestSleepMilliseconds = 0xFFFFFFFE;
constexpr double kLongestWaitSeconds = kLongestSleepMilliseconds / 1000.0;
constexpr int64_t kDueTimeShortening = 5000;
constexpr double kDueTimeUnitsPerSecond = 10.0 * 1000000.0;
constexpr const char* kSourceFile = "PlatformDependent/Win/Modules/NativeKernel/Source/Threads/WaitableTimer";

void ReportTimerError(const char* format, int32_t line, int32_t column) {
  // The error code is read first, before another call can replace it.
  const EngineString error = Win32ErrorToString(GetLastError());
  const EngineString message = FormatToEngineString(format, error.c_str());
  LogDebugMessage(DebugMessageRecord(message.c_str(), {kSourceFile, "Wait", line, column}));
}

}  // namespace

double ClampWaitSeconds(double seconds) {
  // NaN needs its own test: it fails both comparisons and would otherwise become the longest wait.
  if (std::isnan(seconds) || seconds <= 0) return 0;
  return seconds < kLongestWaitSeconds ? seconds : kLongestWaitSeconds;
}

DWORD WaitSecondsToMilliseconds(double seconds) {
  seconds = ClampWaitSeconds(seconds);
  return seconds < kLongestWaitSeconds ? static_cast<DWORD>(seconds * 1000) : kLongestSleepMilliseconds;
}

int64_t WaitSecondsToDueTime(double seconds) {
  seconds = ClampWaitSeconds(seconds);
  const int64_t units = seconds < kLongestWaitSeconds ? static_cast<int64_t>(seconds * kDueTimeUnitsPerSecond)
                                                      : int64_t{kLongestSleepMilliseconds} * 10000;
  // A negative due time is relative to now. 0.25 s is 2500000 units and gives -2495000; 0 s gives
  // 5000, which Wait takes as nothing to do.
  return kDueTimeShortening - units;
}

bool WaitableTimer::Wait(HANDLE timer, double seconds) {
  if (!timer) return false;
  const int64_t dueTime = WaitSecondsToDueTime(seconds);
  if (dueTime >= 0) return true;

  LARGE_INTEGER due;
  due.QuadPart = dueTime;
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    ReportTimerError("Failed to set waitable timer: %s", 43, 13);
    return false;
  }
  for (;;) {
    const DWORD result = WaitForSingleObjectEx(timer, INFINITE, TRUE);
    // A queued call interrupted the wait. The timer is still armed with its first due time, so
    // waiting again doesn't lengthen the sleep.
    if (result == WAIT_IO_COMPLETION) continue;
    if (result == WAIT_OBJECT_0) return true;
    ReportTimerError("Waiting on waitable timer failed: %s", 61, 21);
    return false;
  }
}
