#pragma once

#include <windows.h>

#include <cstdint>

// Wait lengths as the platform takes them. NaN and negative seconds count as
// 0, and waits are capped at the longest finite SleepEx (about 49.7 days), so
// no bad input turns into an endless wait.
double ClampWaitSeconds(double seconds);
DWORD WaitSecondsToMilliseconds(double seconds);
// The relative due time (100 ns units) of a timed wait: half a millisecond
// shorter than asked, and 0 or more when there is nothing to wait for.
int64_t WaitSecondsToDueTime(double seconds);

// A high-resolution waitable timer through which a thread sleeps.
class WaitableTimer {
 public:
  // True when the wait completed; false, after a debug message when the
  // timer failed, so the caller can fall back to another sleep.
  static bool Wait(HANDLE timer, double seconds);
};
