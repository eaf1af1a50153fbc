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

int WriteCrashMinidump(HANDLE process, const std::wstring& dumpPath, CrashDataBlock& record) {
  HANDLE file =
      CreateFileW(dumpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailureCode();
  ConsolePrintf("writing minidump\n");
  // The dump gets a symbol session of its own, on a handle of its own: the
  // library keys sessions by handle and answers TRUE when one exists, so
  // on the walker's handle it could not tell the walker's session from its
  // own, and would end it. A fresh session loads no module's symbols; the
  // dump needs only the module list, and Wine's library would otherwise
  // take seconds over the symbols and can fault while it loads them.
  HANDLE dumpProcess = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &dumpProcess, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    const int code = FailureCode();
    CloseHandle(file);
    DeleteFileW(dumpPath.c_str());
    return code;
  }
  const bool ownSession = SymInitializeW(dumpProcess, nullptr, FALSE) != FALSE;
  EXCEPTION_POINTERS pointers{&record.exceptionRecord, &record.context};
  MINIDUMP_EXCEPTION_INFORMATION exception{record.threadId, &pointers, FALSE};
  const BOOL written =
      MiniDumpWriteDump(dumpProcess, GetProcessId(process), file, MiniDumpNormal, &exception, nullptr, nullptr);
  const int code = written ? 0 : FailureCode();
  if (ownSession) SymCleanup(dumpProcess);
  CloseHandle(dumpProcess);
  CloseHandle(file);
  if (code != 0) DeleteFileW(dumpPath.c_str());
  return code;
}
