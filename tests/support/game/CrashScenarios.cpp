#include "tests/support/game/CrashScenarios.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/MonoStandIn/MonoStandInLayout.h"
#include "tests/support/TestFiles.h"

namespace {

// The record as the handler expects it, written at fixed offsets.
constexpr size_t kRecordSize = 2480;
constexpr uint64_t kRecordMagic = 0x4B6F72766F434883ull;
constexpr size_t kExceptionRecordOffset = 48;
constexpr size_t kContextOffset = 208;
constexpr size_t kFlagsOffset = 1440;
constexpr uint8_t kFatalFlag = 0x01;
constexpr DWORD kResponsePatienceMs = 60000;
constexpr DWORD kNonFatalCode = 0xE0000001;

alignas(16) uint8_t crashRecord[kRecordSize];
std::atomic<bool> stopWorkers{false};

// Code outside every module, as a JIT compiler makes it, and the Mono
// runtime stand-in's description of it: one method, in one table with one
// entry. A worker runs it; it calls one native function.
constexpr size_t kJitCodeSize = 64;
uint8_t* jitCode = nullptr;
RUNTIME_FUNCTION jitEntry;
MonoStandIn::Table jitTable;
MonoStandIn::Method jitMethod;
MonoStandIn::Frames jitFrames;

__attribute__((noinline)) void SpinUntilWorkersStop() {
  while (!stopWorkers.load()) YieldProcessor();
}

void PrepareJitCode(void (*callee)(), const char* className, const char* methodName) {
  jitCode = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  if (jitCode == nullptr) return;
  // mov rax, callee; call rax; ret. No frame of its own, so a walk that
  // knows the code unwinds it as a leaf.
  uint8_t code[] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3};
  const uint64_t target = reinterpret_cast<uintptr_t>(callee);
  std::memcpy(code + 2, &target, sizeof(target));
  std::memcpy(jitCode, code, sizeof(code));
  FlushInstructionCache(GetCurrentProcess(), jitCode, sizeof(code));
  const uint64_t begin = reinterpret_cast<uintptr_t>(jitCode);
  jitEntry = RUNTIME_FUNCTION{0, static_cast<DWORD>(kJitCodeSize), 0};
  jitTable = MonoStandIn::Table{0, begin, begin + kJitCodeSize, reinterpret_cast<uintptr_t>(&jitEntry), 1, 1};
  jitMethod = MonoStandIn::Method{begin, begin + kJitCodeSize, "", "", "Assembly-CSharp", ""};
  snprintf(jitMethod.className, sizeof(jitMethod.className), "%s", className);
  snprintf(jitMethod.methodName, sizeof(jitMethod.methodName), "%s", methodName);
  jitFrames = MonoStandIn::Frames{1, reinterpret_cast<uintptr_t>(&jitMethod)};
}

template <typename T>
void Put(size_t offset, const T& value) {
  std::memcpy(crashRecord + offset, &value, sizeof(value));
}

void FillRecord(const EXCEPTION_RECORD& exception, const CONTEXT& context, bool fatal) {
  std::memset(crashRecord, 0, sizeof(crashRecord));
  Put<uint64_t>(0, kRecordMagic);
  Put<uint32_t>(8, GetCurrentProcessId());
  Put<uint32_t>(12, GetCurrentThreadId());
  Put<uint32_t>(16, kRecordSize);
  // Where a Mono runtime would keep its frame details and JIT tables.
  Put<uint64_t>(32, jitCode != nullptr ? reinterpret_cast<uintptr_t>(&jitFrames) : 0);
  Put<uint64_t>(40, jitCode != nullptr ? reinterpret_cast<uintptr_t>(&jitTable) : 0);
  Put(kExceptionRecordOffset, exception);
  Put(kContextOffset, context);
  Put<uint8_t>(kFlagsOffset, fatal ? kFatalFlag : 0);
}

HANDLE OpenCrashEvent(const wchar_t* prefix) {
  const std::wstring name = prefix + std::to_wstring(GetCurrentProcessId());
  return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
}

// How long the game stood still for its handler, from the crash event to
// the response, in microseconds.
uint64_t freezeMicroseconds = 0;

// True when the handler answered in time.
bool SignalHandlerAndWait() {
  HANDLE crash = OpenCrashEvent(L"KorvoCrashHandler_");
  HANDLE response = OpenCrashEvent(L"KorvoCrashHandlerResp_");
  bool answered = false;
  if (crash != nullptr && response != nullptr) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    SetEvent(crash);
    answered = WaitForSingleObject(response, kResponsePatienceMs) == WAIT_OBJECT_0;
    QueryPerformanceCounter(&end);
    freezeMicroseconds = static_cast<uint64_t>((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
  }
  if (crash != nullptr) CloseHandle(crash);
  if (response != nullptr) CloseHandle(response);
  return answered;
}

void Say(const char* format, unsigned value = 0) {
  printf(format, value);
  fflush(stdout);
}

// False when standard input ended first.
bool WaitForLine() {
  char c = 0;
  DWORD got = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
  }
  return false;
}

void AnnounceRecordAndWaitForStart() {
  printf("record %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(crashRecord)));
  fflush(stdout);
  WaitForLine();
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  FillRecord(*pointers->ExceptionRecord, *pointers->ContextRecord, true);
  // What the record says of the crash, for tests that check the handler's
  // outputs against it.
  printf("crash site thread %lu address %llu\n", GetCurrentThreadId(),
         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress)));
  Say("crashed with 0x%08X\n", code);
  Say(SignalHandlerAndWait() ? "response received\n" : "no response\n");
  printf("freeze %llu us\n", static_cast<unsigned long long>(freezeMicroseconds));
  fflush(stdout);
  // Ends the game the way an unhandled crash does, without running the
  // workers' or the runtime's clean-up.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((noinline)) void TouchInvalidAddress(volatile int* target) { *target = 0x4B; }

__attribute__((noinline)) void ApplyLevelChange(int level) {
  volatile int* volatile target = nullptr;
  if (level >= 0) TouchInvalidAddress(target);
}

__attribute__((noinline)) void LoadLevel(int level) { ApplyLevelChange(level + 1); }

__attribute__((noinline)) void LoadFirstLevel() { LoadLevel(1); }

DWORD WINAPI CrashingWorker(void*) {
  LoadFirstLevel();
  return 0;
}

DWORD WINAPI BusyWorker(void*) {
  while (!stopWorkers.load()) Sleep(1);
  return 0;
}

DWORD WINAPI JitWorker(void*) {
  if (jitCode == nullptr) return BusyWorker(nullptr);
  reinterpret_cast<void (*)()>(jitCode)();
  return 0;
}

void CloseAll(HANDLE* handles, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (handles[i] != nullptr) CloseHandle(handles[i]);
  }
}

// The third worker crashes while the first two run.
int RunCrash(LPTHREAD_START_ROUTINE first, LPTHREAD_START_ROUTINE second, LPTHREAD_START_ROUTINE crashing) {
  SetUnhandledExceptionFilter(OnUnhandledException);
  AnnounceRecordAndWaitForStart();
  HANDLE workers[3] = {CreateThread(nullptr, 0, first, nullptr, 0, nullptr),
                       CreateThread(nullptr, 0, second, nullptr, 0, nullptr),
                       CreateThread(nullptr, 0, crashing, nullptr, 0, nullptr)};
  // The crash ends the process; returning means it did not happen.
  WaitForSingleObject(workers[2], kResponsePatienceMs);
  stopWorkers.store(true);
  WaitForMultipleObjects(2, workers, TRUE, INFINITE);
  CloseAll(workers, 3);
  Say("the worker did not crash\n");
  return 1;
}

// A non-fatal report of the calling thread; false when it went unanswered.
bool ReportNonFatal(unsigned report) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD exception{};
  exception.ExceptionCode = kNonFatalCode;
  exception.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  FillRecord(exception, context, false);
  if (!SignalHandlerAndWait()) {
    Say("report %u was not answered\n", report);
    return false;
  }
  Say("report %u answered\n", report);
  return true;
}

}  // namespace

int RunFatalCrashScenario() {
  PrepareJitCode(&SpinUntilWorkersStop, "PlayerController", "Update");
  return RunCrash(JitWorker, BusyWorker, CrashingWorker);
}

int RunFatalCrashWithModulesScenario() {
  const std::wstring folder = SiblingProgramPath(L"bench-modules");
  unsigned loaded = 0;
  for (const std::wstring& name : FolderEntries(folder, L"*.dll")) {
    if (LoadLibraryW((folder + L"\\" + name).c_str()) != nullptr) ++loaded;
  }
  if (loaded == 0) return 1;
  return RunFatalCrashScenario();
}

int RunManagedCrashScenario() {
  PrepareJitCode(&LoadFirstLevel, "LevelLoader", "Apply");
  return RunCrash(BusyWorker, BusyWorker, JitWorker);
}

int RunManagedCrashWithFloodedJitTablesScenario() {
  PrepareJitCode(&LoadFirstLevel, "LevelLoader", "Apply");
  constexpr size_t kFloodTables = 64;
  constexpr uint64_t kMaxEntries = uint64_t{1} << 20;
  static MonoStandIn::Table flood[kFloodTables];
  void* region = VirtualAlloc(nullptr, kMaxEntries * sizeof(RUNTIME_FUNCTION), MEM_COMMIT | MEM_RESERVE,
                              PAGE_READWRITE);
  if (jitCode == nullptr || region == nullptr) return 1;
  // Far from any code, each range wide enough for its entries.
  for (size_t i = 0; i < kFloodTables; ++i) {
    const uint64_t begin = 0x100000000000 + (uint64_t{i} << 24);
    const uint64_t next = i + 1 < kFloodTables ? reinterpret_cast<uintptr_t>(&flood[i + 1]) : 0;
    flood[i] = MonoStandIn::Table{next, begin, begin + (uint64_t{1} << 24), reinterpret_cast<uintptr_t>(region),
                                  kMaxEntries, 1};
  }
  jitTable.next = reinterpret_cast<uintptr_t>(&flood[0]);
  return RunCrash(BusyWorker, BusyWorker, JitWorker);
}

int RunNonFatalReportsScenario() {
  AnnounceRecordAndWaitForStart();
  for (unsigned report = 1; report <= 2; ++report) {
    if (!ReportNonFatal(report)) return 1;
  }
  Say("still running\n");
  char buffer[256];
  DWORD got = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
  }
  return 0;
}

int RunManagedReportsScenario() {
  PrepareJitCode(&SpinUntilWorkersStop, "PlayerController", "Update");
  HANDLE worker = CreateThread(nullptr, 0, JitWorker, nullptr, 0, nullptr);
  AnnounceRecordAndWaitForStart();
  bool answered = true;
  unsigned report = 0;
  do {
    answered = ReportNonFatal(++report);
  } while (answered && WaitForLine());
  stopWorkers.store(true);
  if (worker != nullptr) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
  return answered ? 0 : 1;
}
