/*
 * Runs an entry function on a Windows thread, with the owner and the thread sharing one State. Run
 * builds a new State, creates the thread suspended and resumes it; ThreadEntry takes over its
 * reference, applies priority and name, calls the entry and then clears the running flag. Sleep
 * works apart from this, on a timer kept for the calling thread, whether or not a PlatformThread
 * started it.
 */
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/PlatformThread.h"

#include "PlatformDependent/Win/Modules/NativeKernel/Threads/ThreadName.h"
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/WaitableTimer.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x2
#endif

struct PlatformThread::State {
  // Runs when the last shared pointer goes, on whichever side that happens.
  ~State() {
    if (handle) CloseHandle(handle);
  }

  HANDLE handle = nullptr;
  DWORD id = 0;
  void* userData = nullptr;
  EntryFunction entry = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<int32_t> priority{kPriorityNormal};
  EngineString name{kMemGeneral};
};

namespace {

// What GetThreadPriority returns when it fails.
constexpr int kNoPlatformLevel = 0x7FFFFFFF;

int PriorityToPlatformLevel(int32_t priority) {
  switch (priority) {
    case PlatformThread::kPriorityLowest:
      return THREAD_PRIORITY_LOWEST;
    case PlatformThread::kPriorityBelowNormal:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case PlatformThread::kPriorityAboveNormal:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case PlatformThread::kPriorityHighest:
    // Time-critical shares the highest level. ApplyPriority then reads back what it wanted and
    // leaves the stored priority at 5.
    case PlatformThread::kPriorityTimeCritical:
      return THREAD_PRIORITY_HIGHEST;
    default:
      return THREAD_PRIORITY_NORMAL;
  }
}

// The priority matching a level the platform reports, or -1 for none.
int32_t PlatformLevelToPriority(int level) {
  switch (level) {
    case THREAD_PRIORITY_LOWEST:
      return PlatformThread::kPriorityLowest;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return PlatformThread::kPriorityBelowNormal;
    case THREAD_PRIORITY_NORMAL:
      return PlatformThread::kPriorityNormal;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return PlatformThread::kPriorityAboveNormal;
    case THREAD_PRIORITY_HIGHEST:
      return PlatformThread::kPriorityHighest;
    default:
      return -1;
  }
}

// Each thread's sleep timer, made on its first real sleep and closed when the
// thread exits.
struct ThreadSleepTimer {
  ~ThreadSleepTimer() {
    if (handle) CloseHandle(handle);
  }
  // Kept apart from the handle so that a failed creation isn't tried again at each sleep.
  bool created = false;
  HANDLE handle = nullptr;
};
thread_local ThreadSleepTimer tSleepTimer;

}  // namespace

PlatformThread::PlatformThread() : state_(std::make_shared<State>()) {}

void PlatformThread::Run(EntryFunction entry, void* userData) {
  // A fresh state for this run: a thread of an earlier run keeps its own.
  auto state = std::make_shared<State>();
  // Name and priority carry over from the previous state, while the stop flag starts out false.
  state->name = state_->name;
  state->priority.store(state_->priority.load());
  state->entry = entry;
  state->userData = userData;
  // Set before the thread exists: IsRunning is true as soon as Run returns from a start, and a
  // quick thread's final false can't be overwritten.
  state->running.store(true);
  state_ = state;

  // CreateThread passes just one raw pointer, so the thread's share of the state travels in a
  // heap-allocated shared_ptr, which ThreadEntry deletes.
  auto* threadReference = new std::shared_ptr<State>(state);
  // Starts suspended so that the handle and id are stored before the entry can run.
  state->handle = CreateThread(nullptr, 0, &ThreadEntry, threadReference, CREATE_SUSPENDED, &state->id);
  if (!state->handle) {
    // No thread took the reference over, so it is freed here.
    delete threadReference;
    state->running.store(false);
    return;
  }
  ResumeThread(state->handle);
}

DWORD WINAPI PlatformThread::ThreadEntry(void* parameter) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(parameter));
  delete static_cast<std::shared_ptr<State>*>(parameter);

  // A new thread already has the normal level.
  if (state->priority.load() != kPriorityNormal) ApplyPriority(*state);
  SetCurrentThreadName(state->name);
  const unsigned result = state->entry(state->userData);
  state->running.store(false, std::memory_order_seq_cst);
  return result;
}

// Runs on the new thread itself and records what the system granted: if highest was wanted but
// above-normal is read back, 3 is stored. A level without a match leaves the requested value.
void PlatformThread::ApplyPriority(State& state) {
  const int wanted = PriorityToPlatformLevel(state.priority.load());
  SetThreadPriority(GetCurrentThread(), wanted);
  const int actual = GetThreadPriority(GetCurrentThread());
  if (actual == kNoPlatformLevel || actual == wanted) return;
  const int32_t priority = PlatformLevelToPriority(actual);
  if (priority >= 0) state.priority.store(priority);
}

void PlatformThread::SetName(StringView name) { state_->name.Assign(name); }
void PlatformThread::SetPriority(int32_t priority) { state_->priority.store(priority); }
int32_t PlatformThread::priority() const { return state_->priority.load(); }
bool PlatformThread::IsRunning() const { return state_->running.load(); }
bool PlatformThread::IsStopRequested() const { return state_->stopRequested.load(); }
void PlatformThread::RequestStop() { state_->stopRequested.store(true); }
HANDLE PlatformThread::handle() const { return state_->handle; }
DWORD PlatformThread::id() const { return state_->id; }

void PlatformThread::Sleep(double seconds) {
  seconds = ClampWaitSeconds(seconds);
  // Zero makes no timer and goes straight to SleepEx, which then only yields.
  if (seconds != 0) {
    if (!tSleepTimer.created) {
      tSleepTimer.created = true;
      tSleepTimer.handle =
          CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    }
    if (WaitableTimer::Wait(tSleepTimer.handle, seconds)) return;
  }
  SleepEx(WaitSecondsToMilliseconds(seconds), TRUE);
}

HANDLE PlatformThread::CurrentThreadSleepTimer() { return tSleepTimer.handle; }
