#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashMinidump.h"

// After windows.h, which it needs.
#include <dbghelp.h>

#include "Runtime/Logging/ConsolePrint.h"

namespace {

// The system error of the call that just failed; the clean-up calls after
// it must not overwrite it.
int FailureCode() {
  const DWORD error = GetLastError();
  if (error == 0) return static_cast<int>(E_FAIL);
  if (static_cast<int>(error) < 0) return static_cast<int>(error);
  return static_cast<int>(HRESULT_FROM_WIN32(error));
}

}  // namespace

int WriteCrashMinidump(HANDLE process, const std::wstring& dumpPath, CrashDataBlock& record, bool symbolSessionOpen) {
  HANDLE file =
      CreateFileW(dumpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailureCode();
  ConsolePrintf("writing minidump\n");
  // A process the symbol engine does not know yet gets a session without
  // loading every module's symbols: the dump needs only the module list,
  // and Wine's debug-help library would otherwise take seconds and can
  // fault and corrupt the heap while it loads them. A session the stack
  // walker opened is used as it is, and left to the walker: the library
  // answers TRUE for a process that has a session, so only the caller can
  // tell whose it is.
  const bool ownSession = !symbolSessionOpen && SymInitializeW(process, nullptr, FALSE) != FALSE;
  EXCEPTION_POINTERS pointers{&record.exceptionRecord, &record.context};
  MINIDUMP_EXCEPTION_INFORMATION exception{record.threadId, &pointers, FALSE};
  const BOOL written =
      MiniDumpWriteDump(process, GetProcessId(process), file, MiniDumpNormal, &exception, nullptr, nullptr);
  const int code = written ? 0 : FailureCode();
  if (ownSession) SymCleanup(process);
  CloseHandle(file);
  if (code != 0) DeleteFileW(dumpPath.c_str());
  return code;
}
