#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/StackWalkListener.h"

// The tests' build puts a listener of its own first in every crash's walk,
// through this hook; no other build installs one. The hook gives the
// listener afresh for each crash, or null.
using TestWalkListenerHook = StackWalkListener* (*)();
void InstallTestWalkListenerHook(TestWalkListenerHook hook);

// The installed hook's listener for this crash; null without a hook.
StackWalkListener* TestWalkListenerForCrash();
