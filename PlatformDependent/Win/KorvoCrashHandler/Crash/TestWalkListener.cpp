#include "PlatformDependent/Win/KorvoCrashHandler/Crash/TestWalkListener.h"

namespace {

TestWalkListenerHook installedHook = nullptr;

}  // namespace

void InstallTestWalkListenerHook(TestWalkListenerHook hook) { installedHook = hook; }

StackWalkListener* TestWalkListenerForCrash() { return installedHook != nullptr ? installedHook() : nullptr; }
