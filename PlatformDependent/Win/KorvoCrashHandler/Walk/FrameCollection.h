#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"

// The return addresses of one thread, collected before any is resolved.

// The most addresses one walk collects.
inline constexpr uint32_t kMaxWalkFrames = 1024;

// A thread of another process, from its context, through StackWalk64 under
// DbgHelpLock: each step's address into `addresses` (kMaxWalkFrames slots; a
// step at address 0 leaves its slot alone) and the steps taken into
// `count`. A walk that keeps repeating one frame past `maxRecursion` (0: no
// limit) stops, and `onEndless` gets the frame's address.
void CollectFramesWithStackWalk(const DbgHelpFunctions& functions, HANDLE process, HANDLE thread,
                                const CONTEXT& context, int32_t maxRecursion, uint64_t* addresses, uint32_t* count,
                                const std::function<void(uint64_t address)>& onEndless);

// A thread of this process, from its captured context, with the system's
// unwinder. False, with the line that says why in `failure`, when a frame
// has no function entry or unwinding it faults; `count` holds the
// addresses stored either way.
bool CollectFramesInProcess(const CONTEXT& captured, uint64_t* addresses, uint32_t* count, const char** failure);
