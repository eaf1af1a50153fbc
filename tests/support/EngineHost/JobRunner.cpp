#include "tests/support/EngineHost/JobRunner.h"

#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace korvo::test {

void JobRunner::RunSingle(JobFunction job, void* jobData, void* auxiliary) {
  job(jobData, auxiliary, nullptr, nullptr, 0);
}

void JobRunner::RunParallel(JobFunction job, const void* jobData, size_t jobDataSize, int32_t length,
                            const RangeShape& shape, int32_t threads, void* auxiliary) {
  WorkStealingRanges ranges(length, shape);
  // Aligned copies, as the engine's job data is.
  const size_t words = jobDataSize / sizeof(std::max_align_t) + 1;
  std::vector<std::vector<std::max_align_t>> copies(threads, std::vector<std::max_align_t>(words));
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t) {
    std::memcpy(copies[t].data(), jobData, jobDataSize);
    workers.emplace_back([&, t] {
      try {
        job(copies[t].data(), auxiliary, nullptr, ranges.Record(), t);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace korvo::test
