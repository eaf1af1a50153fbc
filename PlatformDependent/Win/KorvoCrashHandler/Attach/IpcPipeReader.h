#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Attach/IpcMessageHandler.h"

// Frames on the pipe: an 8-byte little-endian payload length, then the
// payload. Longer payloads are refused.
inline constexpr uint64_t kMaxFramePayload = 0x7FFFFFFF;

// The reader thread's state, owned by attach mode.
struct IpcPipeReader {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE thread = INVALID_HANDLE_VALUE;
  IpcMessageHandler* handler = nullptr;
  // Held around each hand-over of a payload, so the thread is never
  // terminated in the middle of a command.
  CRITICAL_SECTION handOver;
  std::atomic<uint8_t> stopRequested{0};
};

// The thread entry: reads frames until the input ends, a read fails or the
// stopper asks it to end. The exit code is 0 or the read's Windows error.
DWORD WINAPI ReaderThreadProc(LPVOID reader);

// Reads until `length` bytes arrived; false when a read fails or gets
// nothing. `received` tells how many did arrive.
bool ReadExactly(HANDLE input, void* buffer, uint64_t length, uint64_t* received);

// Stops the reader thread, closes its handles and returns its exit code.
DWORD StopReader(IpcPipeReader& reader);
