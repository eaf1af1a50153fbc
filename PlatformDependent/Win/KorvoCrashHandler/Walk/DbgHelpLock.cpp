#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"

#include "PlatformDependent/Win/Modules/NativeKernel/Locks/LockPlatform.h"

namespace {
// All zero is the unlocked state: usable before any constructor runs.
ReentrantLock gDbgHelpLock;
}  // namespace

ReentrantLock& DbgHelpLock() { return gDbgHelpLock; }

uint32_t DbgHelpLockDepth() {
  if (gDbgHelpLock.owner() != CurrentLockOwnerId()) return 0;
  return gDbgHelpLock.count() + 1;
}

void RestoreDbgHelpLockDepth(uint32_t depth) {
  for (uint32_t held = DbgHelpLockDepth(); held > depth; --held) gDbgHelpLock.Release();
}
