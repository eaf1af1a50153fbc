#pragma once

#include <windows.h>

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpStackWalker.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"

namespace OutOfProcessMono {
class Reader;
}

// Walks the game's threads for the crash pipeline: every frame, error and
// text line goes to one listener, and managed frames are named by the Mono
// reader when there is one.
class CrashStackWalker final : public DbgHelpStackWalker {
 public:
  static constexpr uint32_t kCrashOptions = 0x3F;
  static constexpr int32_t kCrashMaxRecursion = 1000;

  // `monoReader` may be null; it is not owned.
  CrashStackWalker(HANDLE process, uint32_t processId, uint32_t options, int32_t maxRecursion,
                   OutOfProcessMono::Reader* monoReader);

  void SetListener(StackWalkListener* listener) { listener_ = listener; }

  // What the walker finds, passed on to the listener.
  void OnOutputText(const char* text) override;
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override;
  void OnDbgHelpError(const char* function, uint32_t error, uint64_t address) override;

 protected:
  bool ResolveFrameOverride(uint64_t pc, CallstackEntry& entry) override;
  // Only when the listener reads them: its text lines go nowhere else.
  bool WantsNativeSymbolNames() const override;
  bool WantsModuleFileVersions() const override;

 private:
  OutOfProcessMono::Reader* monoReader_;
  StackWalkListener* listener_ = nullptr;
};

// The exception code a caught C++ exception is reported with.
inline constexpr uint32_t kCppExceptionCode = 0xE06D7363;

// Walks one thread and turns any fault or exception inside the walk into a
// logged failure of that thread. True when the walk ended without one,
// whatever the walk itself returned; that result goes to `walked` when
// given (false after a fault).
bool GuardedStackWalk(CrashStackWalker& walker, HANDLE thread, bool* walked = nullptr);
