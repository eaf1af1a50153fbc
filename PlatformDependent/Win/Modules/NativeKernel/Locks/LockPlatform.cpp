/*
 * Supplies a lock with owner ids, a pause hint and two ways to wait on its state word: sleeping in
 * the system, or watching the word with MONITORX and MWAITX.
 */
#include "PlatformDependent/Win/Modules/NativeKernel/Locks/LockPlatform.h"

#include <windows.h>
#include <x86intrin.h>

#include "Modules/NativeKernel/Locks/StateWordMonitor.h"
#include "Runtime/Startup/CpuIdLeaves.h"

namespace {

// Just short of INFINITE, as a bound on one sleep.
constexpr DWORD kStateWordWaitMilliseconds = 0xFFFFFFFE;
// Without this bit MWAITX ignores the cycle count.
constexpr unsigned kMwaitxTimerEnable = 2;

class MonitorXStateWordMonitor final : public StateWordMonitor {
 public:
  __attribute__((target("mwaitx"))) void Arm(const std::atomic<uint32_t>* word) override {
    _mm_monitorx(const_cast<std::atomic<uint32_t>*>(word), 0, 0);
  }
  __attribute__((target("mwaitx"))) void Wait(uint32_t tscCycles) override {
    _mm_mwaitx(kMwaitxTimerEnable, 0, tscCycles);
  }
};

}  // namespace

uint64_t CurrentLockOwnerId() { return GetCurrentThreadId(); }

void PauseProcessor() { YieldProcessor(); }

void WaitOnStateWord(std::atomic<uint32_t>* word, uint32_t compare) {
  // The system compares the word with `compare` before it sleeps, so a change made just earlier
  // isn't missed.
  WaitOnAddress(word, &compare, sizeof(compare), kStateWordWaitMilliseconds);
}

void WakeStateWordWaiter(std::atomic<uint32_t>* word) { WakeByAddressSingle(word); }

StateWordMonitor* ProcessorStateWordMonitor() {
  static MonitorXStateWordMonitor monitor;
  // The monitor has no state, so one object can serve any thread.
  return CpuHasMonitorX() ? &monitor : nullptr;
}
