#pragma once

#include <windows.h>

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"

namespace OutOfProcessMono {
class Reader;
}

// Walks the game's threads for the crash pipeline and hands what it finds
// to one listener. Symbolized walking is not built yet: no modules are
// registered and a walk yields no frames.
class CrashStackWalker {
 public:
  static constexpr uint32_t kCrashOptions = 0x3F;
  static constexpr int32_t kCrashMaxRecursion = 1000;

  CrashStackWalker(HANDLE process, uint32_t processId, uint32_t options, int32_t maxRecursion,
                   OutOfProcessMono::Reader* monoReader);
  CrashStackWalker(const CrashStackWalker&) = delete;
  CrashStackWalker& operator=(const CrashStackWalker&) = delete;

  void SetListener(StackWalkListener* listener) { listener_ = listener; }

  // Registers the game's modules with the symbol engine.
  bool LoadProcessModules(bool reload);
  // Collects and resolves the frames of one thread of the game.
  bool WalkCallstack(HANDLE thread);
  // One line of the walker's text output, for the listener.
  void OnOutputText(const char* text);

 private:
  HANDLE process_;
  uint32_t processId_;
  uint32_t options_;
  int32_t maxRecursion_;
  OutOfProcessMono::Reader* monoReader_;
  StackWalkListener* listener_ = nullptr;
};

// True when the walk of `thread` ended without an exception or fault,
// whatever the walk itself returned.
bool GuardedStackWalk(CrashStackWalker& walker, HANDLE thread);
