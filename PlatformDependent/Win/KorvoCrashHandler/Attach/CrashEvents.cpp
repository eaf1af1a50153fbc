/*
 * Creates and closes the events shared with the game, using INVALID_HANDLE_VALUE as the one mark
 * for a missing event. That mark lets the same close function serve both a complete set and a
 * partly created one.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/CrashEvents.h"

#include <cwchar>

namespace {

// The format must take one unsigned number: process id 42 gives "KorvoCrashHandler_42".
HANDLE CreateNamedEvent(const wchar_t* format, uint32_t processId) {
  wchar_t name[256];
  swprintf_s(name, sizeof(name) / sizeof(name[0]), format, processId);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
  // CreateEventW reports failure as null, so it is converted to the common mark.
  return event == nullptr ? INVALID_HANDLE_VALUE : event;
}

}  // namespace

void CloseOwnedHandle(HANDLE* handle) {
  // Skipping marked handles makes a repeated close harmless.
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

bool CreateCrashEvents(uint32_t processId, CrashEvents* events) {
  events->crash = CreateNamedEvent(L"KorvoCrashHandler_%u", processId);
  events->response = CreateNamedEvent(L"KorvoCrashHandlerResp_%u", processId);
  events->terminate = CreateNamedEvent(L"KorvoCrashHandlerTerm_%u", processId);
  if (events->crash == INVALID_HANDLE_VALUE || events->response == INVALID_HANDLE_VALUE ||
      events->terminate == INVALID_HANDLE_VALUE) {
    CloseCrashEvents(events);
    return false;
  }
  return true;
}

void CloseCrashEvents(CrashEvents* events) {
  CloseOwnedHandle(&events->terminate);
  CloseOwnedHandle(&events->response);
  CloseOwnedHandle(&events->crash);
}
