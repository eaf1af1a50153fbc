#include "PlatformDependent/Win/KorvoCrashHandler/Attach/AttachMode.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Attach/CrashEvents.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/IpcPipeReader.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/Usage.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProcessCrash.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineOptions.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/DecimalNumber.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileLog.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

// Just enough to wait on the process and read its exit code; full access is requested only once a
// crash is signalled.
constexpr DWORD kWatchAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

struct AttachTarget {
  uint32_t processId = 0;
  uint64_t recordAddress = 0;
};

bool ParseTarget(wchar_t** arguments, AttachTarget* target) {
  uint64_t processId = 0;
  // The UINT32_MAX limit makes the narrowing cast below lossless.
  if (!ParseDecimal(arguments[1], UINT32_MAX, &processId)) return false;
  if (!ParseDecimal(arguments[2], UINT64_MAX, &target->recordAddress)) return false;
  target->processId = static_cast<uint32_t>(processId);
  return true;
}

// A crash-metrics file (or backup) that an earlier crash event of this
// run left, and that waits to be sent, is never overwritten: a later event
// writes the first free numbered name beside it (crash001.pxm, ...), which
// the upload pass sends as well.
void NameLaterCrashMetricsFile(std::string& path) {
  if (path.empty()) return;
  const std::wstring wide = StdUTF8ToWide(path);
  if (FileExists(wide)) path = StdWideToUTF8(MakeUniqueFileName(wide));
}

void StartReader(IpcPipeReader& reader) {
  // Must come before CreateThread, since the new thread may run at once.
  InitializeCriticalSection(&reader.handOver);
  reader.thread = CreateThread(nullptr, 0, ReaderThreadProc, &reader, 0, nullptr);
}

// Waits for the game, its crash event, the reader and the stop event until
// attach mode is over. Stops the reader on every way out.
int Watch(const AttachTarget& target, HANDLE process, const CrashEvents& events, IpcPipeReader& reader,
          IpcMessageHandler& handler, bool terminate, bool waitForUser, bool skipMinidump) {
  const int pid = static_cast<int>(target.processId);
  bool earlierCrash = false;
  for (;;) {
    const HANDLE handles[4] = {process, events.crash, reader.thread, events.terminate};
    const DWORD woken = WaitForMultipleObjectsEx(4, handles, FALSE, INFINITE, FALSE);
    switch (woken) {
      case WAIT_OBJECT_0: {
        DWORD exitCode = 0;
        int result = 0;
        if (GetExitCodeProcess(process, &exitCode)) {
          ConsolePrintf("Process PID %d exited with code %d\n", pid, static_cast<int>(exitCode));
        } else {
          ConsolePrintf("Process PID %d was terminated but exit code is not available.\n", pid);
          result = kExitNoGameExitCode;
        }
        StopReader(reader);
        return result;
      }
      case WAIT_OBJECT_0 + 1: {
        HANDLE fullAccess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, target.processId);
        if (fullAccess == nullptr) {
          ConsolePrintf("Couldn't attach to process PID %d\n", pid);
          StopReader(reader);
          return kExitOpenProcessFailed;
        }
        SetKeepLogFile();
        CrashHandlerConfig snapshot = handler.CopyConfig();
        if (earlierCrash) {
          NameLaterCrashMetricsFile(snapshot.pxmCrashFilePath);
          NameLaterCrashMetricsFile(snapshot.pxmBackupFilePath);
        }
        earlierCrash = true;
        const int result = ProcessCrash(target.processId, fullAccess, target.recordAddress, snapshot, terminate,
                                        waitForUser, skipMinidump, events.response);
        if (result == kCrashNonFatal) {
          CloseOwnedHandle(&fullAccess);
          continue;
        }
        const DWORD readerExit = StopReader(reader);
        if (readerExit != 0) ConsolePrintf("Warning: IPC thread exited with code %d.\n", static_cast<int>(readerExit));
        CloseOwnedHandle(&fullAccess);
        return result;
      }
      case WAIT_OBJECT_0 + 2: {
        const DWORD readerExit = StopReader(reader);
        if (readerExit == 0) return 0;
        ConsolePrintf(
            "Inter-process communication between Korvo and the crash handler prematurely exited with code %d\n",
            static_cast<int>(readerExit));
        return kExitMessageReaderFailed;
      }
      case WAIT_OBJECT_0 + 3:
        StopReader(reader);
        return 0;
      default: {
        const DWORD error = GetLastError();
        if (woken == WAIT_FAILED) {
          ConsolePrintf("Waiting on crash event failed with code %d\n", static_cast<int>(error));
        } else {
          ConsolePrintf("Warning: Wait on crash event threw unexpected error: %d. GetLastError is %d.\n",
                        static_cast<int>(woken), static_cast<int>(error));
        }
        StopReader(reader);
        return kExitWaitFailed;
      }
    }
  }
}

}  // namespace

int RunAttachMode(int& count, wchar_t** arguments, CrashHandlerConfig& config) {
  const bool terminate = RemoveOption(count, arguments, L"--terminate");
  const bool waitForUser = RemoveOption(count, arguments, L"--wait-for-user");
  const bool skipMinidump = RemoveOption(count, arguments, L"--skip-minidump-collection");
  AttachTarget target;
  if (count != 3 || !ParseTarget(arguments, &target)) return PrintUsage(arguments[0]);
  const int pid = static_cast<int>(target.processId);

  HANDLE process = OpenProcess(kWatchAccess, FALSE, target.processId);
  if (process == nullptr) {
    ConsolePrintf("Couldn't attach to process PID %d\n", pid);
    return kExitOpenProcessFailed;
  }

  CrashEvents events;
  if (!CreateCrashEvents(target.processId, &events)) {
    ConsolePrintf("Couldn't create shared event for PID %d\n", pid);
    CloseOwnedHandle(&process);
    return kExitCreateEventFailed;
  }

  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    ConsolePrintf("Invalid pipe specified for STDIN.\n");
    CloseCrashEvents(&events);
    CloseOwnedHandle(&process);
    return kExitNoStandardInput;
  }

  IpcMessageHandler handler(&config);
  IpcPipeReader reader;
  reader.input = input;
  reader.handler = &handler;
  // Before the reader starts: once the game's messages are answered, a crash
  // finds them loaded.
  LoadCrashLibraries();
  StartReader(reader);

  const int result = Watch(target, process, events, reader, handler, terminate, waitForUser, skipMinidump);
  CloseCrashEvents(&events);
  CloseOwnedHandle(&process);
  return result;
}
