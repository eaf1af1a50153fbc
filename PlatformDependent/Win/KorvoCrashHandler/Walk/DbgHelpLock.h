#pragma once

#include <cstdint>

#include "Modules/NativeKernel/Locks/ReentrantLock.h"

// Held around every call into the debug-help library, which is not safe to
// enter from two threads at once.
ReentrantLock& DbgHelpLock();

// How often the calling thread holds DbgHelpLock.
uint32_t DbgHelpLockDepth();

// Releases DbgHelpLock until the calling thread holds it `depth` times: a
// fault caught outside the walk skips the scopes that would have.
void RestoreDbgHelpLockDepth(uint32_t depth);
