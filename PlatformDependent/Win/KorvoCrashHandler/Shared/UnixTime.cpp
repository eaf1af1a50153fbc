#include "PlatformDependent/Win/KorvoCrashHandler/Shared/UnixTime.h"

#include <windows.h>

namespace {

// File time counts 100-nanosecond units from 1601-01-01; this many of them
// lie before 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerMs = 10000;

}  // namespace

uint64_t CurrentUnixTimeMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return (ticks - kUnixEpochInFileTime) / kFileTimeUnitsPerMs;
}
