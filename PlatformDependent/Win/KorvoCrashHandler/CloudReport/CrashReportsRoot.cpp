#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportsRoot.h"

// After windows.h, which it needs.
#include <knownfolders.h>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

namespace {

constexpr int kCsidlAppData = 26;

std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

}  // namespace

std::wstring ResolveCrashReportsRoot(const ShellFolderFunctions& shell, const std::wstring& tempFolder) {
  std::wstring root = WithoutTrailingSeparator(tempFolder);
  if (shell.knownFolderPath) {
    PWSTR path = nullptr;
    if (SUCCEEDED(shell.knownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, &path)) && path && path[0]) {
      root = WithoutTrailingSeparator(path);
    }
    CoTaskMemFree(path);
  } else if (shell.folderPath) {
    wchar_t path[MAX_PATH + 1] = {};
    const HRESULT result = shell.folderPath(nullptr, kCsidlAppData, nullptr, 0, path);
    if (result >= 0 && result != S_FALSE && path[0]) root = WithoutTrailingSeparator(path);
  }
  return root;
}

std::wstring ResolveCrashReportsRootFromShell(const std::wstring& tempFolder) {
  HMODULE library = LoadLibraryW(L"Shell32.dll");
  if (!library) return WithoutTrailingSeparator(tempFolder);
  ShellFolderFunctions shell;
  shell.knownFolderPath = GetLibraryFunction<ShellFolderFunctions::KnownFolderPath>(library, "SHGetKnownFolderPath");
  shell.folderPath = GetLibraryFunction<ShellFolderFunctions::FolderPath>(library, "SHGetFolderPathW");
  const std::wstring root = ResolveCrashReportsRoot(shell, tempFolder);
  FreeLibrary(library);
  return root;
}
