#pragma once

#include <cstdint>

// The system clock as milliseconds since 1970-01-01 UTC, the time stamp of
// the cloud report and of the crash details.
uint64_t CurrentUnixTimeMs();
