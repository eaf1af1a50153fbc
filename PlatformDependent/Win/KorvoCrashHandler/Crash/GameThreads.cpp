#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"

#include <tlhelp32.h>

#include <algorithm>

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

std::vector<size_t> PickThreadsToWalk(const std::vector<uint32_t>& threadIds, uint32_t crashingThreadId, size_t limit) {
  std::vector<size_t> picked;
  const size_t kept = std::min(threadIds.size(), limit);
  for (size_t i = 0; i < kept; ++i) picked.push_back(i);
  const size_t crashing =
      static_cast<size_t>(std::find(threadIds.begin(), threadIds.end(), crashingThreadId) - threadIds.begin());
  if (crashing >= kept && crashing < threadIds.size() && !picked.empty()) picked.back() = crashing;
  return picked;
}
