#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/EngineHost/JobRunner.h"
#include "tests/support/EngineHost/WorkStealingRanges.h"

namespace korvo::test {

// Job threads that stay alive between jobs, as the engine's do, so that a
// pipeline of short parallel jobs costs no thread start-ups. The calling
// thread runs job index 0, the pool's threads the others.
class JobThreadPool {
 public:
  explicit JobThreadPool(int32_t threads);
  ~JobThreadPool();
  JobThreadPool(const JobThreadPool&) = delete;
  JobThreadPool& operator=(const JobThreadPool&) = delete;

  // JobRunner::RunParallel on the pool's threads: every thread gets its own
  // copy of the job data; returns once all have finished, rethrowing the
  // first exception of any of them.
  void RunParallel(JobFunction job, const void* jobData, size_t jobDataSize, int32_t length,
                   const RangeShape& shape, void* auxiliary = nullptr);
  // JobRunner::RunShared on the pool's threads: all share the one record.
  void RunShared(JobFunction job, void* jobData, int32_t length, const RangeShape& shape,
                 void* auxiliary = nullptr);

 private:
  void Run(JobFunction job, void* sharedData, int32_t length, const RangeShape& shape,
           void* auxiliary);
  void Work(int32_t jobIndex);
  void RunJob(int32_t jobIndex);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  uint64_t generation_ = 0;
  int32_t running_ = 0;
  bool stopping_ = false;

  JobFunction job_ = nullptr;
  void* auxiliary_ = nullptr;
  void* sharedData_ = nullptr;  // null: each job index runs with its copy
  WorkStealingRanges* ranges_ = nullptr;
  std::vector<std::vector<std::max_align_t>> copies_;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

}  // namespace korvo::test
