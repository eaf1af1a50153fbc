#pragma once

#include <atomic>
#include <cstdint>

class StateWordMonitor;

// The recursive lock of the runtime: spins briefly on its state word, then
// sleeps on it. All zero is the unlocked state, so static instances need no
// construction. A thread releases it as often as it acquired it.
class ReentrantLock {
 public:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  // Held, and a waiter may be sleeping on the state word.
  static constexpr uint32_t kHeldWithWaiters = 2;

  constexpr ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  // True when acquired within the spin budget; rests on the processor's
  // MONITORX watch where there is one.
  bool TrySpinAcquire(uint32_t spins);
  // The same with a given watch (null: PAUSE between reads).
  bool TrySpinAcquire(uint32_t spins, StateWordMonitor* monitor);
  void Acquire();
  void Release();

  uint32_t state() const { return state_.load(std::memory_order_relaxed); }
  uint64_t owner() const { return owner_.load(std::memory_order_relaxed); }
  uint32_t count() const { return count_; }

 private:
  // Spends the budget until the state differs from seen; false when spent.
  bool SpinUntilChanged(uint32_t seen, uint32_t& budget, StateWordMonitor* monitor);

  alignas(64) std::atomic<uint32_t> state_{0};
  alignas(64) std::atomic<uint64_t> owner_{0};
  uint32_t count_ = 0;
};

// Holds an acquired lock for the life of a scope.
class ReentrantLockScope {
 public:
  explicit ReentrantLockScope(ReentrantLock& lock) : lock_(&lock) { lock_->Acquire(); }
  ~ReentrantLockScope() { lock_->Release(); }
  ReentrantLockScope(const ReentrantLockScope&) = delete;
  ReentrantLockScope& operator=(const ReentrantLockScope&) = delete;

 private:
  ReentrantLock* lock_;
};
