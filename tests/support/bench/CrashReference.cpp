// The least a crash handler does while the game waits, as the measure of
// the real handler's cost: it takes the crash event, reads the crash
// record, walks every thread of the game with StackWalk64 and writes the
// same minidump, then answers.
//   KorvoCrashReference <game pid> <record address> <dump path>
#include <windows.h>

// After windows.h, which they need.
#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashMinidump.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"

namespace {

HANDLE CreateCrashEvent(const wchar_t* prefix, DWORD pid) {
  return CreateEventW(nullptr, FALSE, FALSE, (prefix + std::to_wstring(pid)).c_str());
}

std::vector<HANDLE> OpenThreads(DWORD pid) {
  std::vector<HANDLE> threads;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE,
                               entry.th32ThreadID);
    if (thread != nullptr) threads.push_back(thread);
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return threads;
}

unsigned WalkThread(HANDLE process, HANDLE thread) {
  SuspendThread(thread);
  alignas(16) CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  unsigned frames = 0;
  if (GetThreadContext(thread, &context)) {
    STACKFRAME64 frame{};
    frame.AddrPC = {context.Rip, 0, AddrModeFlat};
    frame.AddrFrame = {context.Rsp, 0, AddrModeFlat};
    frame.AddrStack = {context.Rsp, 0, AddrModeFlat};
    while (frames < 1024 && StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, nullptr,
                                        SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
      ++frames;
    }
  }
  ResumeThread(thread);
  return frames;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "Usage: KorvoCrashReference <game pid> <record address> <dump path>\n");
    return 2;
  }
  const DWORD pid = static_cast<DWORD>(wcstoul(argv[1], nullptr, 10));
  const uint64_t recordAddress = wcstoull(argv[2], nullptr, 10);
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  HANDLE crash = CreateCrashEvent(L"KorvoCrashHandler_", pid);
  HANDLE response = CreateCrashEvent(L"KorvoCrashHandlerResp_", pid);
  if (process == nullptr || crash == nullptr || response == nullptr) return 1;
  printf("ready\n");
  fflush(stdout);
  if (WaitForSingleObject(crash, 60000) != WAIT_OBJECT_0) return 1;

  CrashDataBlock record{};
  SIZE_T read = 0;
  ReadProcessMemory(process, reinterpret_cast<const void*>(recordAddress), &record, sizeof(record), &read);
  std::vector<HANDLE> threads = OpenThreads(pid);
  // A session with the game's modules, which the walk needs; their symbols
  // load only when asked for, as the handler's do.
  SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  SymInitializeW(process, nullptr, TRUE);
  unsigned frames = 0;
  for (HANDLE thread : threads) frames += WalkThread(process, thread);
  const int dump = WriteCrashMinidump(process, argv[3], record);
  SetEvent(response);
  printf("walked %zu threads, %u frames; dump %d\n", threads.size(), frames, dump);
  for (HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(crash);
  CloseHandle(response);
  CloseHandle(process);
  return 0;
}
