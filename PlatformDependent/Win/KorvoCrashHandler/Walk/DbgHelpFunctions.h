#pragma once

#include <windows.h>

// After windows.h, which it needs.
#include <dbghelp.h>

#include <string>

// The debug-help functions the walker calls, bound by name at run time from
// whichever debug-help library the machine offers.
struct DbgHelpFunctions {
  using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
  using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
  using StackWalk64Fn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
                                      PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                      PTRANSLATE_ADDRESS_ROUTINE64);
  using SymGetOptionsFn = DWORD(WINAPI*)();
  using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
  using SymFunctionTableAccess64Fn = PVOID(WINAPI*)(HANDLE, DWORD64);
  using SymGetLineFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
  using SymGetModuleBase64Fn = DWORD64(WINAPI*)(HANDLE, DWORD64);
  using SymGetModuleInfo64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
  using SymGetSymFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PIMAGEHLP_SYMBOL64);
  using UnDecorateSymbolNameFn = DWORD(WINAPI*)(PCSTR, PSTR, DWORD, DWORD);
  using SymLoadModule64Fn = DWORD64(WINAPI*)(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64, DWORD);
  using SymGetSearchPathFn = BOOL(WINAPI*)(HANDLE, PSTR, DWORD);

  HMODULE library = nullptr;
  SymInitializeFn SymInitialize = nullptr;
  SymCleanupFn SymCleanup = nullptr;
  StackWalk64Fn StackWalk64 = nullptr;
  SymGetOptionsFn SymGetOptions = nullptr;
  SymSetOptionsFn SymSetOptions = nullptr;
  SymFunctionTableAccess64Fn SymFunctionTableAccess64 = nullptr;
  // Optional: used only when the library has it.
  SymGetLineFromAddr64Fn SymGetLineFromAddr64 = nullptr;
  SymGetModuleBase64Fn SymGetModuleBase64 = nullptr;
  SymGetModuleInfo64Fn SymGetModuleInfo64 = nullptr;
  SymGetSymFromAddr64Fn SymGetSymFromAddr64 = nullptr;
  UnDecorateSymbolNameFn UnDecorateSymbolName = nullptr;
  SymLoadModule64Fn SymLoadModule64 = nullptr;
  // Optional: used only when the library has it.
  SymGetSearchPathFn SymGetSearchPath = nullptr;
};

// The debug-help library to load: empty for the one in the system folder,
// else a debugging-tools copy under `programFiles`. The system one is kept
// when the handler runs with a ".local" redirection (`executablePath` plus
// ".local" exists) or its own path is unknown (empty).
std::wstring ChooseDbgHelpLibrary(const std::wstring& executablePath, const std::wstring& programFiles);

// The one debug-help library of the process, loaded on first use as
// ChooseDbgHelpLibrary picks it (the system folder's when that picks none)
// and kept for the rest of the run; null when none loads. Every call into
// the library goes through it: the walker's symbol session, the Mono
// registration, the minidump and the image look-ups share one symbol
// engine.
HMODULE DbgHelpLibrary();

// Binds the functions from DbgHelpLibrary (unless bound); false, with
// nothing bound, when the library or a required function is missing.
bool LoadDbgHelpFunctions(DbgHelpFunctions& functions);
