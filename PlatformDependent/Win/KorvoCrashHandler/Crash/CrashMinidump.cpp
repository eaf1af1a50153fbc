#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashMinidump.h"

// After windows.h, which it needs.
#include <dbghelp.h>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"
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

// The walker's library: one copy of the symbol engine in the process.
struct DumpFunctions {
  decltype(&::SymInitializeW) SymInitializeW;
  decltype(&::SymCleanup) SymCleanup;
  decltype(&::MiniDumpWriteDump) MiniDumpWriteDump;
};

bool BindDumpFunctions(DumpFunctions* functions) {
  HMODULE library = DbgHelpLibrary();
  return BindLibraryFunction(library, "SymInitializeW", functions->SymInitializeW) &&
         BindLibraryFunction(library, "SymCleanup", functions->SymCleanup) &&
         BindLibraryFunction(library, "MiniDumpWriteDump", functions->MiniDumpWriteDump);
}

}  // namespace

int WriteCrashMinidump(HANDLE process, const std::wstring& dumpPath, CrashDataBlock& record) {
  DumpFunctions dbghelp{};
  if (!BindDumpFunctions(&dbghelp)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FailureCode();
  }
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
  const bool ownSession = dbghelp.SymInitializeW(dumpProcess, nullptr, FALSE) != FALSE;
  EXCEPTION_POINTERS pointers{&record.exceptionRecord, &record.context};
  MINIDUMP_EXCEPTION_INFORMATION exception{record.threadId, &pointers, FALSE};
  const BOOL written =
      dbghelp.MiniDumpWriteDump(dumpProcess, GetProcessId(process), file, MiniDumpNormal, &exception, nullptr, nullptr);
  const int code = written ? 0 : FailureCode();
  if (ownSession) dbghelp.SymCleanup(dumpProcess);
  CloseHandle(dumpProcess);
  CloseHandle(file);
  if (code != 0) DeleteFileW(dumpPath.c_str());
  return code;
}
