/*
 * Publishes one job at a time to waiting threads through fields guarded by a mutex, then works on
 * it alongside them. Raising generation_ announces a job; each worker runs it once and lowers
 * running_, and the caller returns when that reaches zero. Runs must not overlap, since the job
 * fields and copies_ hold a single job.
 */
#include "tests/support/EngineHost/JobThreadPool.h"

#include <cstring>

namespace korvo::test {

JobThreadPool::JobThreadPool(int32_t threads) : copies_(threads) {
  // For 4 threads this starts workers 1 to 3; copies_ still needs an entry for index 0, so threads
  // must be at least 1.
  for (int32_t t = 1; t < threads; ++t) workers_.emplace_back([this, t] { Work(t); });
}

JobThreadPool::~JobThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a worker between testing its condition and going to sleep cannot
    // miss it.
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void JobThreadPool::RunParallel(JobFunction job, const void* jobData, size_t jobDataSize,
                                int32_t length, const RangeShape& shape, void* auxiliary) {
  const size_t words = jobDataSize / sizeof(std::max_align_t) + 1;
  for (std::vector<std::max_align_t>& copy : copies_) {
    copy.resize(words);
    std::memcpy(copy.data(), jobData, jobDataSize);
  }
  Run(job, nullptr, length, shape, auxiliary);
}

void JobThreadPool::RunShared(JobFunction job, void* jobData, int32_t length,
                              const RangeShape& shape, void* auxiliary) {
  Run(job, jobData, length, shape, auxiliary);
}

void JobThreadPool::Run(JobFunction job, void* sharedData, int32_t length, const RangeShape& shape,
                        void* auxiliary) {
  WorkStealingRanges ranges(length, shape, int32_t(workers_.size()) + 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    auxiliary_ = auxiliary;
    sharedData_ = sharedData;
    ranges_ = &ranges;
    failure_ = nullptr;
    running_ = static_cast<int32_t>(workers_.size());
    ++generation_;
  }
  start_.notify_all();
  RunJob(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // The workers use ranges, a local of this call, so it must outlast them even when job index 0
  // has failed.
  finished_.wait(lock, [this] { return running_ == 0; });
  if (failure_) std::rethrow_exception(failure_);
}

void JobThreadPool::RunJob(int32_t jobIndex) {
  try {
    void* data = sharedData_ != nullptr ? sharedData_ : copies_[jobIndex].data();
    job_(data, auxiliary_, nullptr, ranges_->Record(), jobIndex);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void JobThreadPool::Work(int32_t jobIndex) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations lets a late worker still pick up the job and keeps an early one from
      // running it twice.
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    RunJob(jobIndex);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace korvo::test
