/*
 * Checks how WaitableTimer turns seconds into milliseconds and timer due times, then waits on real
 * kernel objects. Due times count 100 ns units, negative ones being relative to now; a result of
 * zero or more means there is nothing to wait for. The last test hands over an object of the wrong
 * kind to reach the failure path.
 */
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/WaitableTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/StdoutCapture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double SecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
}

TEST(WaitableTimer, WaitLengthsAreBounded) {
  struct Case {
    double seconds;
    DWORD milliseconds;
    int64_t dueTime;
  };
  // The due time is 5000 - seconds * 10,000,000, which shortens each wait by half a millisecond:
  // 0.01 s gives 5000 - 100000 = -95000. NaN and negative lengths count as zero. The cap stays one
  // below INFINITE, which would never time out.
  const Case cases[] = {
      {0.0, 0, 5000},
      {kNaN, 0, 5000},
      {-3.0, 0, 5000},
      {-kInfinity, 0, 5000},
      {0.0004, 0, 1000},
      {0.0005, 0, 0},
      {0.01, 10, -95000},
      {1.5, 1500, -14995000},
      // Capped at the longest finite SleepEx, about 49.7 days.
      {1e300, 0xFFFFFFFE, 5000 - 42949672940000},
      {kInfinity, 0xFFFFFFFE, 5000 - 42949672940000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitSecondsToMilliseconds(c.seconds), c.milliseconds) << c.seconds;
    EXPECT_EQ(WaitSecondsToDueTime(c.seconds), c.dueTime) << c.seconds;
  }
}

TEST(WaitableTimer, WaitsOnlyWhenThereIsTimeToWait) {
  EXPECT_FALSE(WaitableTimer::Wait(nullptr, 0.01));

  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0x2, TIMER_ALL_ACCESS);
  ASSERT_NE(timer, nullptr);
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  // Not signalled: a wait on it would block.
  EXPECT_TRUE(WaitableTimer::Wait(timer, 0.0004));
  EXPECT_TRUE(WaitableTimer::Wait(timer, kNaN));
  // A zero timeout only asks for the state: the timer was not set by the two short waits.
  EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  QueryPerformanceCounter(&start);
  EXPECT_TRUE(WaitableTimer::Wait(timer, 0.01));
  const double elapsed = SecondsSince(start);
  // The due time for 10 ms is 9.5 ms away, so the lower limit is 9 ms.
  EXPECT_GE(elapsed, 0.009);
  EXPECT_LT(elapsed, 5.0);
  CloseHandle(timer);
}

TEST(WaitableTimer, FailedTimerReportsAndGivesFalse) {
  // An event is no timer: setting it fails.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  StdoutCapture capture;
  EXPECT_FALSE(WaitableTimer::Wait(event, 0.01));
  const std::string output = capture.Finish();
  EXPECT_NE(output.find("Failed to set waitable timer: "), std::string::npos) << output;
  CloseHandle(event);
}

}  // namespace
