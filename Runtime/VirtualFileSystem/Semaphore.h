#pragma once

#include <atomic>
#include <cstdint>

// A counting semaphore that sleeps on its token word. Waiters first take
// from `count` without touching `tokens`; only a waiter that finds no count
// left sleeps, and every signal that meets a sleeper hands it one token.
class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Wait();
  void Signal();

  // Negative while threads wait: minus the number of waiters.
  int32_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<int32_t> tokens_{0};
  alignas(64) std::atomic<int32_t> count_{0};
};
