#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/EngineHost/WorkStealingRanges.h"

namespace korvo::test {

// The engine's entry signature of a job kernel.
using JobFunction = void (*)(void* jobData, void* auxiliary, void* unused, void* ranges, int32_t jobIndex);

// Runs jobs the way the engine's job system does.
class JobRunner {
 public:
  // A single job: one call with the job data.
  static void RunSingle(JobFunction job, void* jobData, void* auxiliary = nullptr);

  // A parallel job over [0, length) on `threads` threads. Thread t runs job
  // index t with its own copy of the `jobDataSize` bytes at `jobData`, all
  // threads sharing one WorkStealingRanges of `shape`. An exception of any
  // thread (an abort) is rethrown after all have ended.
  static void RunParallel(JobFunction job, const void* jobData, size_t jobDataSize, int32_t length,
                          const RangeShape& shape, int32_t threads, void* auxiliary = nullptr);

  // RunParallel for a job whose record carries its thread index: each copy
  // gets its job index as an int32 at `threadIndexOffset`.
  static void RunWithThreadIndex(JobFunction job, const void* jobData, size_t jobDataSize,
                                 size_t threadIndexOffset, int32_t length, const RangeShape& shape,
                                 int32_t threads, void* auxiliary = nullptr);

  // A parallel job whose record carries no thread index: every thread runs
  // with the one record at `jobData`, as the engine runs such jobs, so a
  // kernel that writes into its record races (and TSan says so).
  static void RunShared(JobFunction job, void* jobData, int32_t length, const RangeShape& shape,
                        int32_t threads, void* auxiliary = nullptr);
};

}  // namespace korvo::test
