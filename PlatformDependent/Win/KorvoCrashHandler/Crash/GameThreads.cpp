/*
 * Finds one process's threads in a Toolhelp snapshot and keeps their handles open until
 * destruction.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"

#include <tlhelp32.h>

namespace {

constexpr DWORD kWalkAccess = THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME;
// The entry must reach th32OwnerProcessID for the owner to be known.
constexpr DWORD kMinimumEntrySize = 16;

}  // namespace

GameThreads::GameThreads(uint32_t processId) {
  const bool isSelf = processId == 0 || processId == GetCurrentProcessId();
  // A thread snapshot covers the whole system whatever id is passed, so the owner check in the
  // loop does the filtering.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, isSelf ? 0 : processId);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const DWORD owner = isSelf ? GetCurrentProcessId() : processId;
  const DWORD caller = GetCurrentThreadId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    const bool usable = entry.dwSize >= kMinimumEntrySize && entry.th32OwnerProcessID == owner;
    // The calling thread must be skipped, since suspending itself would stop the walk for good.
    if (usable && !(isSelf && entry.th32ThreadID == caller)) {
      HANDLE thread = OpenThread(kWalkAccess, FALSE, entry.th32ThreadID);
      if (thread != nullptr) handles_.push_back(thread);
    }
    // The call may have lowered dwSize, which the next one reads as the buffer's size.
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
}

GameThreads::~GameThreads() {
  for (HANDLE thread : handles_) CloseHandle(thread);
}
