#pragma once

// Seconds since the first call in the process, from the performance counter.
// Safe from any thread; never decreases.
double GetTimeSinceStartup();
