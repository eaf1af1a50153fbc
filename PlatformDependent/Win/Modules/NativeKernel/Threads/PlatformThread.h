#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "Runtime/Strings/EngineString.h"

// A thread with a priority and a name. The thread shares its state with this
// object, so either may end first: destroying a PlatformThread whose thread
// still runs neither waits for it nor pulls its state away, and the handle is
// closed once both are done with it.
class PlatformThread {
 public:
  using EntryFunction = unsigned (*)(void* userData);

  // Priorities, mapped to the platform's levels when the thread starts.
  static constexpr int32_t kPriorityLowest = 0;
  static constexpr int32_t kPriorityBelowNormal = 1;
  static constexpr int32_t kPriorityNormal = 2;
  static constexpr int32_t kPriorityAboveNormal = 3;
  static constexpr int32_t kPriorityHighest = 4;
  static constexpr int32_t kPriorityTimeCritical = 5;

  PlatformThread();
  ~PlatformThread() = default;
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // Starts the thread; clears the stop flag first.
  void Run(EntryFunction entry, void* userData);

  void SetName(StringView name);
  // Takes effect at the next Run; the thread stores the level the platform
  // actually gave it.
  void SetPriority(int32_t priority);
  int32_t priority() const;

  // False once the entry has returned; its writes are visible by then.
  bool IsRunning() const;
  // A request the entry function may poll.
  bool IsStopRequested() const;
  void RequestStop();

  HANDLE handle() const;
  DWORD id() const;

  // Sleeps the calling thread on its own high-resolution timer, or with
  // SleepEx when the timer cannot be had. 0, NaN and negative seconds only
  // yield.
  static void Sleep(double seconds);
  // The calling thread's sleep timer, null until a real wait made it. It is
  // closed when the thread exits.
  static HANDLE CurrentThreadSleepTimer();

 private:
  struct State;

  static DWORD WINAPI ThreadEntry(void* parameter);
  static void ApplyPriority(State& state);

  std::shared_ptr<State> state_;
};
