#include "Runtime/VirtualFileSystem/Semaphore.h"

#include <windows.h>

namespace {
// The longest finite wait: one below INFINITE.
constexpr DWORD kWaitTimeoutMs = 0xFFFFFFFE;
// Past this many unconsumed signals the count is folded back, so it can
// never overflow however long nobody waits.
constexpr int32_t kCountLimit = 131070;
constexpr int32_t kCountFoldedTo = 65535;
}  // namespace

void Semaphore::Wait() {
  if (count_.fetch_add(-1, std::memory_order_acquire) > 0) return;
  for (;;) {
    int32_t available = tokens_.load(std::memory_order_relaxed);
    while (available > 0) {
      if (tokens_.compare_exchange_weak(available, available - 1, std::memory_order_acquire)) return;
    }
    int32_t none = 0;
    WaitOnAddress(&tokens_, &none, sizeof(none), kWaitTimeoutMs);
  }
}

void Semaphore::Signal() {
  int32_t before = count_.fetch_add(1, std::memory_order_release);
  if (before > kCountLimit) {
    int32_t current = count_.load(std::memory_order_relaxed);
    while (current > kCountLimit && !count_.compare_exchange_weak(current, kCountFoldedTo, std::memory_order_relaxed)) {
    }
  }
  if (before < 0) {
    tokens_.fetch_add(1, std::memory_order_release);
    WakeByAddressSingle(&tokens_);
  }
}
