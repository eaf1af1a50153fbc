/*
 * Measures elapsed seconds by subtracting a start counter, fixed on the first call, from the
 * current performance counter.
 */
#include "Runtime/Startup/TimeSinceStartup.h"

#include <windows.h>

#include <cstdint>

namespace {

struct StartupClock {
  uint64_t startCounter;
  double nanosecondsPerTick;
};

uint64_t ReadCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<uint64_t>(counter.QuadPart);
}

StartupClock MakeStartupClock() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const uint64_t nanosecondsPerSecond = 1000000000;
  // At 10,000,000 ticks per second the factor is 100 ns per tick, so 25,000,000 elapsed ticks are
  // reported as 2.5 seconds.
  return {ReadCounter(), static_cast<double>(nanosecondsPerSecond) / static_cast<double>(frequency.QuadPart)};
}

// Fixes the start counter during static initialisation.
[[maybe_unused]] const double kTimeAtStaticInit = GetTimeSinceStartup();

}  // namespace

double GetTimeSinceStartup() {
  static const StartupClock clock = MakeStartupClock();
  const uint64_t ticks = ReadCounter() - clock.startCounter;
  return static_cast<double>(ticks) * clock.nanosecondsPerTick / 1e9;
}
