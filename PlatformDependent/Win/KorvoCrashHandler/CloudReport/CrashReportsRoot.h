#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <string>

// The shell's two folder look-ups as Shell32 exports them; an export the
// system lacks is null.
struct ShellFolderFunctions {
  using KnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

  KnownFolderPath knownFolderPath = nullptr;
  FolderPath folderPath = nullptr;
};

// The per-user root of the report cache, without a trailing separator: the
// LocalLow folder when the known-folder look-up exists and gives it; only
// without that export, the roaming application-data folder; else
// `tempFolder`.
std::wstring ResolveCrashReportsRoot(const ShellFolderFunctions& shell, const std::wstring& tempFolder);

// The same with the functions Shell32 exports on this system.
std::wstring ResolveCrashReportsRootFromShell(const std::wstring& tempFolder);
