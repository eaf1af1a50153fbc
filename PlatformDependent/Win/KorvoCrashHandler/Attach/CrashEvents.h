#pragma once

#include <windows.h>

#include <cstdint>

// The three named events between the game and the handler, each named
// after the game's process id. Auto-reset; when the game made an event
// first, that one is used.
struct CrashEvents {
  HANDLE crash = INVALID_HANDLE_VALUE;      // the game filled its crash record
  HANDLE response = INVALID_HANDLE_VALUE;   // the crash was processed, the game lives on
  HANDLE terminate = INVALID_HANDLE_VALUE;  // the game asks the handler to stop
};

// False when any of the three could not be created; those that were are
// then closed again.
bool CreateCrashEvents(uint32_t processId, CrashEvents* events);

// Closes the events, last created first.
void CloseCrashEvents(CrashEvents* events);

// Closes a handle that is neither null nor invalid and marks it invalid.
void CloseOwnedHandle(HANDLE* handle);
