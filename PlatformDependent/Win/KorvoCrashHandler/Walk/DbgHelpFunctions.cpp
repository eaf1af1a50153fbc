#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/EnvironmentVariable.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

namespace {

constexpr DWORD kExecutablePathCapacity = 4096;

const wchar_t* const kDebuggingToolsSuffixes[] = {
    L"\\Debugging Tools for Windows (x64)\\dbghelp.dll",
    L"\\Debugging Tools for Windows\\dbghelp.dll",
    L"\\Debugging Tools for Windows 64-Bit\\dbghelp.dll",
};

std::wstring OwnExecutablePath() {
  wchar_t path[kExecutablePathCapacity];
  const DWORD length = GetModuleFileNameW(nullptr, path, kExecutablePathCapacity);
  // A return equal to the capacity means the path was cut; a cut path would make the .local test
  // look at the wrong file, so it counts as unknown.
  if (length == 0 || length >= kExecutablePathCapacity) return std::wstring();
  return std::wstring(path, length);
}

}  // namespace

std::wstring ChooseDbgHelpLibrary(const std::wstring& executablePath, const std::wstring& programFiles) {
  if (executablePath.empty()) return std::wstring();
  // A file or a folder: either redirects the program's libraries.
  if (GetFileAttributesW((executablePath + L".local").c_str()) != INVALID_FILE_ATTRIBUTES) return std::wstring();
  // Tried in this order, the first existing file wins; with C:\Program Files the first candidate
  // is C:\Program Files\Debugging Tools for Windows (x64)\dbghelp.dll.
  for (const wchar_t* suffix : kDebuggingToolsSuffixes) {
    const std::wstring candidate = programFiles + suffix;
    if (FileExists(candidate)) return candidate;
  }
  return std::wstring();
}

HMODULE DbgHelpLibrary() {
  static const HMODULE library = [] {
    const std::wstring path = ChooseDbgHelpLibrary(OwnExecutablePath(), GetEnvironmentVariableText(L"ProgramFiles"));
    HMODULE loaded = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    return loaded != nullptr ? loaded : LoadSystemLibrary(L"dbghelp.dll");
  }();
  return library;
}

bool LoadDbgHelpFunctions(DbgHelpFunctions& functions) {
  if (functions.library == nullptr) {
    functions.library = DbgHelpLibrary();
    if (functions.library == nullptr) return false;
  }
  HMODULE library = functions.library;
  BindLibraryFunction(library, "SymInitialize", functions.SymInitialize);
  BindLibraryFunction(library, "SymCleanup", functions.SymCleanup);
  BindLibraryFunction(library, "StackWalk64", functions.StackWalk64);
  BindLibraryFunction(library, "SymGetOptions", functions.SymGetOptions);
  BindLibraryFunction(library, "SymSetOptions", functions.SymSetOptions);
  BindLibraryFunction(library, "SymFunctionTableAccess64", functions.SymFunctionTableAccess64);
  BindLibraryFunction(library, "SymGetLineFromAddr64", functions.SymGetLineFromAddr64);
  BindLibraryFunction(library, "SymGetModuleBase64", functions.SymGetModuleBase64);
  BindLibraryFunction(library, "SymGetModuleInfo64", functions.SymGetModuleInfo64);
  BindLibraryFunction(library, "SymGetSymFromAddr64", functions.SymGetSymFromAddr64);
  BindLibraryFunction(library, "UnDecorateSymbolName", functions.UnDecorateSymbolName);
  BindLibraryFunction(library, "SymLoadModule64", functions.SymLoadModule64);
  BindLibraryFunction(library, "SymGetSearchPath", functions.SymGetSearchPath);
  const bool complete = functions.SymInitialize && functions.SymCleanup && functions.StackWalk64 &&
                        functions.SymGetOptions && functions.SymSetOptions && functions.SymFunctionTableAccess64 &&
                        functions.SymGetModuleBase64 && functions.SymGetModuleInfo64 &&
                        functions.SymGetSymFromAddr64 && functions.UnDecorateSymbolName && functions.SymLoadModule64;
  // The library stays loaded: it is the process's one copy.
  if (!complete) functions = DbgHelpFunctions();
  return complete;
}
