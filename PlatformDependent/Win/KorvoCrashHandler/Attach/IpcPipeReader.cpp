#include "PlatformDependent/Win/KorvoCrashHandler/Attach/IpcPipeReader.h"

#include <algorithm>
#include <new>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

namespace {

enum class LengthRead { kOk, kEnd, kFailed };

LengthRead ReadLength(HANDLE input, uint64_t* length) {
  unsigned char bytes[8];
  DWORD have = 0;
  while (have < sizeof(bytes)) {
    DWORD got = 0;
    if (!ReadFile(input, bytes + have, sizeof(bytes) - have, &got, nullptr)) return LengthRead::kFailed;
    if (got == 0) return LengthRead::kEnd;
    have += got;
  }
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  *length = value;
  return LengthRead::kOk;
}

// Ends of the pipe that are not errors: the game closed it, or the stopper
// cancelled the read.
DWORD ExitCodeForReadError(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_MORE_ITEMS:
    case ERROR_OPERATION_ABORTED:
      return 0;
    default:
      return error;
  }
}

// A payload that stopped half-way is no command: show what came and drop it.
void ReportCutShortPayload(std::vector<char>& payload, uint64_t received) {
  payload.resize(received);
  if (payload.empty() || payload.back() != 0) payload.push_back(0);
  bool more = false;
  const std::vector<const char*> strings = SplitPayload(payload.data(), payload.size(), kMaxMessageStrings, &more);
  PrintCorruptMessage("Message cut short", strings.data(), static_cast<int>(strings.size()));
}

// Reads and drops `length` bytes; false when the input ends first.
bool DiscardExactly(HANDLE input, uint64_t length) {
  char buffer[64 * 1024];
  while (length > 0) {
    const uint64_t piece = std::min<uint64_t>(length, sizeof(buffer));
    uint64_t received = 0;
    if (!ReadExactly(input, buffer, piece, &received)) return false;
    length -= piece;
  }
  return true;
}

// Hands one complete payload on. Running out of memory on its way is a
// corrupt message like any other, never the end of the reader.
void HandOver(IpcMessageHandler& handler, const char* data, size_t size) {
  try {
    handler.HandleMessage(data, size);
  } catch (const std::bad_alloc&) {
    PrintCorruptMessage("Out of memory while handling the message", nullptr, 0);
  }
}

}  // namespace

bool ReadExactly(HANDLE input, void* buffer, uint64_t length, uint64_t* received) {
  auto* bytes = static_cast<char*>(buffer);
  uint64_t have = 0;
  while (have < length) {
    const DWORD request = static_cast<DWORD>(std::min<uint64_t>(length - have, 0xFFFFFFFF));
    DWORD got = 0;
    if (!ReadFile(input, bytes + have, request, &got, nullptr) || got == 0) {
      *received = have;
      return false;
    }
    have += got;
  }
  *received = have;
  return true;
}

DWORD WINAPI ReaderThreadProc(LPVOID parameter) {
  auto* reader = static_cast<IpcPipeReader*>(parameter);
  std::vector<char> payload;
  while (!reader->stopRequested.load()) {
    payload.clear();
    uint64_t length = 0;
    switch (ReadLength(reader->input, &length)) {
      case LengthRead::kEnd:
        return 0;
      case LengthRead::kFailed:
        return reader->stopRequested.load() ? 0 : ExitCodeForReadError(GetLastError());
      case LengthRead::kOk:
        break;
    }
    // No read failed here, so the error is a fixed one rather than whatever
    // the thread saw last.
    if (length > kMaxFramePayload) return ERROR_INVALID_DATA;
    bool allocated = true;
    try {
      // One more byte for a final NUL the game left out.
      payload.reserve(length + 1);
      payload.assign(length, 0);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
    if (!allocated) {
      // The frame is skipped whole, so the next length read finds the next
      // frame.
      payload = std::vector<char>();
      const bool skipped = DiscardExactly(reader->input, length);
      if (reader->stopRequested.load()) return 0;
      if (skipped) PrintCorruptMessage("Message too large to handle", nullptr, 0);
      continue;
    }

    uint64_t received = 0;
    const bool complete = ReadExactly(reader->input, payload.data(), length, &received);
    // A read that the stopper cancelled is the end of input, not a message
    // the game cut short.
    if (!complete && reader->stopRequested.load()) return 0;
    EnterCriticalSection(&reader->handOver);
    if (complete) {
      if (payload.empty() || payload.back() != 0) payload.push_back(0);
      HandOver(*reader->handler, payload.data(), payload.size());
    } else {
      ReportCutShortPayload(payload, received);
    }
    LeaveCriticalSection(&reader->handOver);
  }
  return 0;
}

DWORD StopReader(IpcPipeReader& reader) {
  if (reader.thread == nullptr || reader.thread == INVALID_HANDLE_VALUE) return 0;

  FlushFileBuffers(reader.input);
  reader.stopRequested.store(1);
  if (reader.input != nullptr && reader.input != INVALID_HANDLE_VALUE) CloseHandle(reader.input);
  reader.input = INVALID_HANDLE_VALUE;

  DWORD exitCode = 0;
  HMODULE kernel32 = LoadLibraryA("Kernel32.dll");
  using CancelSynchronousIoFunction = BOOL(WINAPI*)(HANDLE);
  auto cancel = GetLibraryFunction<CancelSynchronousIoFunction>(kernel32, "CancelSynchronousIo");
  if (cancel != nullptr) {
    // The thread may not be inside a read yet (or any more): retry until a
    // cancel lands or the thread is gone.
    while (!cancel(reader.thread) && GetLastError() != 0 &&
           WaitForSingleObject(reader.thread, 0) == WAIT_TIMEOUT) {
      WaitForSingleObject(reader.thread, 1000);
    }
    WaitForSingleObject(reader.thread, INFINITE);
    if (!GetExitCodeThread(reader.thread, &exitCode)) exitCode = 0;
  } else if (WaitForSingleObject(reader.thread, 1000) == WAIT_TIMEOUT) {
    EnterCriticalSection(&reader.handOver);
    TerminateThread(reader.thread, 0);
    LeaveCriticalSection(&reader.handOver);
  } else if (!GetExitCodeThread(reader.thread, &exitCode)) {
    exitCode = 0;
  }
  if (kernel32 != nullptr) FreeLibrary(kernel32);

  CloseHandle(reader.thread);
  reader.thread = INVALID_HANDLE_VALUE;
  DeleteCriticalSection(&reader.handOver);
  return exitCode;
}
