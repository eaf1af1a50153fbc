/*
 * Calls a kernel once on the calling thread, or at the same time on freshly started threads that
 * draw their work from one WorkStealingRanges. The parallel entry points differ only in the record
 * each thread receives, which they give to RunOnThreads as a callable from thread number to
 * pointer. Threads, ranges and copies last for a single call.
 */
#include "tests/support/EngineHost/JobRunner.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace korvo::test {

void JobRunner::RunSingle(JobFunction job, void* jobData, void* auxiliary) {
  // With no range record to draw from, the kernel has to cover its whole job in this one call.
  job(jobData, auxiliary, nullptr, nullptr, 0);
}

namespace {

// Runs `job` on `threads` threads, thread t with the record `recordOf(t)`,
// and rethrows the first failure once all have ended.
template <typename RecordOf>
void RunOnThreads(JobFunction job, int32_t length, const RangeShape& shape, int32_t threads,
                  void* auxiliary, RecordOf recordOf) {
  WorkStealingRanges ranges(length, shape, threads);
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      try {
        job(recordOf(t), auxiliary, nullptr, ranges.Record(), t);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is parked in this
        // thread's own slot, which needs no lock.
        failures[t] = std::current_exception();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

void JobRunner::RunParallel(JobFunction job, const void* jobData, size_t jobDataSize, int32_t length,
                            const RangeShape& shape, int32_t threads, void* auxiliary) {
  RunWithThreadIndex(job, jobData, jobDataSize, SIZE_MAX, length, shape, threads, auxiliary);
}

void JobRunner::RunWithThreadIndex(JobFunction job, const void* jobData, size_t jobDataSize,
                                   size_t threadIndexOffset, int32_t length, const RangeShape& shape,
                                   int32_t threads, void* auxiliary) {
  // Aligned copies, as the engine's job data is.
  const size_t words = jobDataSize / sizeof(std::max_align_t) + 1;
  // The extra word rounds the size up: with 16-byte words, 40 bytes take 3 words and 48 take 4.
  std::vector<std::vector<std::max_align_t>> copies(threads, std::vector<std::max_align_t>(words));
  for (int32_t t = 0; t < threads; ++t) {
    std::memcpy(copies[t].data(), jobData, jobDataSize);
    if (threadIndexOffset != SIZE_MAX) {
      // Overwrites four bytes of the copy, so the offset plus 4 must lie within jobDataSize.
      std::memcpy(reinterpret_cast<char*>(copies[t].data()) + threadIndexOffset, &t, sizeof(t));
    }
  }
  RunOnThreads(job, length, shape, threads, auxiliary, [&](int32_t t) { return copies[t].data(); });
}

void JobRunner::RunShared(JobFunction job, void* jobData, int32_t length, const RangeShape& shape,
                          int32_t threads, void* auxiliary) {
  RunOnThreads(job, length, shape, threads, auxiliary, [&](int32_t) { return jobData; });
}

}  // namespace korvo::test
