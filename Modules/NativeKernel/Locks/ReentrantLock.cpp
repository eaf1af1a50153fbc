/*
 * Implements the lock over one state word that moves between free, held, and held with waiters.
 * Acquire first spins through TrySpinAcquire, then marks the word and sleeps on it; Release frees
 * the word and wakes a sleeper only if it finds the waiter mark. The owner id and the count are
 * written only by the thread that holds the lock. The count holds just the nested acquisitions, so
 * it is 0 for a lock held once.
 */
#include "Modules/NativeKernel/Locks/ReentrantLock.h"

#include <algorithm>

#include "Modules/NativeKernel/Locks/StateWordMonitor.h"
#include "PlatformDependent/Win/Modules/NativeKernel/Locks/LockPlatform.h"

namespace {
constexpr uint32_t kAcquireSpins = 200;
constexpr uint32_t kMonitorChunk = 64;
constexpr uint32_t kCyclesPerSpin = 32;
}  // namespace

bool ReentrantLock::TrySpinAcquire(uint32_t spins) { return TrySpinAcquire(spins, ProcessorStateWordMonitor()); }

bool ReentrantLock::TrySpinAcquire(uint32_t spins, StateWordMonitor* monitor) {
  const uint64_t self = CurrentLockOwnerId();
  // A relaxed read is enough: only this thread stores its own id, and it clears it before freeing
  // the lock.
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++count_;
    return true;
  }
  uint32_t budget = spins;
  for (;;) {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    while (seen == kFree) {
      if (state_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        owner_.store(self, std::memory_order_relaxed);
        return true;
      }
    }
    // The budget carries over between rounds, so losing the race for a freed lock does not refill
    // it.
    if (!SpinUntilChanged(seen, budget, monitor)) return false;
  }
}

bool ReentrantLock::SpinUntilChanged(uint32_t seen, uint32_t& budget, StateWordMonitor* monitor) {
  auto changed = [&] { return state_.load(std::memory_order_relaxed) != seen; };
  while (budget > 0) {
    if (monitor) {
      // A budget of 200 is spent in chunks of 64, 64, 64 and 8; a full chunk waits up to 2048
      // cycles.
      const uint32_t chunk = std::min(budget, kMonitorChunk);
      budget -= chunk;
      monitor->Arm(&state_);
      // Read again after arming: a write that came before the watch would not end the wait.
      if (changed()) return true;
      monitor->Wait(chunk * kCyclesPerSpin);
    } else {
      PauseProcessor();
      --budget;
    }
    if (changed()) return true;
  }
  return false;
}

void ReentrantLock::Acquire() {
  if (TrySpinAcquire(kAcquireSpins)) return;

  // A free lock becomes held; a held one is marked as having a waiter.
  uint32_t expected = kFree;
  bool taken = false;
  for (;;) {
    // A failed exchange loads the current state into expected, so the next round tries 0 to 1 or 1
    // to 2.
    if (state_.compare_exchange_strong(expected, expected + 1, std::memory_order_acquire)) {
      taken = expected == kFree;
      break;
    }
    if (expected == kHeldWithWaiters) break;
  }
  if (!taken) {
    // Whoever takes the lock this way leaves it marked, so its release wakes
    // the next sleeper.
    do {
      WaitOnStateWord(&state_, kHeldWithWaiters);
    } while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree);
  }
  owner_.store(CurrentLockOwnerId(), std::memory_order_relaxed);
}

void ReentrantLock::Release() {
  if (count_ > 0) {
    --count_;
    return;
  }
  // Cleared before the state is freed; afterwards it could wipe out the next holder's id.
  owner_.store(0, std::memory_order_relaxed);
  if (state_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) WakeStateWordWaiter(&state_);
}
