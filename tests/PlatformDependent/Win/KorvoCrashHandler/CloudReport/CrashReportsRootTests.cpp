#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportsRoot.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// What the stand-ins for the shell's look-ups answer, and what they were
// asked.
struct ShellAnswer {
  HRESULT result = S_OK;
  const wchar_t* path = nullptr;
  bool knownFolderIsLocalLow = false;
  int folderAsked = -1;
};
ShellAnswer answer;

HRESULT WINAPI FakeKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) {
  answer.knownFolderIsLocalLow = IsEqualGUID(id, FOLDERID_LocalAppDataLow) != 0;
  *path = nullptr;
  if (answer.path) {
    const size_t bytes = (wcslen(answer.path) + 1) * sizeof(wchar_t);
    *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*path, answer.path, bytes);
  }
  return answer.result;
}

HRESULT WINAPI FakeFolderPath(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  answer.folderAsked = folder;
  if (answer.path) wcscpy(path, answer.path);
  return answer.result;
}

TEST(CrashReportsRoot, ShellLookupsInOrderWithTheTemporaryFolderLast) {
  const std::wstring temp = L"C:\\users\\u\\Temp\\";
  struct Case {
    const char* name;
    bool knownFolder;
    bool folderPath;
    HRESULT result;
    const wchar_t* path;
    std::wstring root;
  };
  const Case cases[] = {
      {"known folder", true, true, S_OK, L"C:\\users\\u\\AppData\\LocalLow", L"C:\\users\\u\\AppData\\LocalLow"},
      {"known folder with a separator", true, false, S_OK, L"C:\\LocalLow\\", L"C:\\LocalLow"},
      {"known folder fails", true, true, E_FAIL, L"C:\\ignored", L"C:\\users\\u\\Temp"},
      {"known folder empty", true, true, S_OK, L"", L"C:\\users\\u\\Temp"},
      {"folder path only", false, true, S_OK, L"C:\\users\\u\\AppData\\Roaming", L"C:\\users\\u\\AppData\\Roaming"},
      {"folder path says S_FALSE", false, true, S_FALSE, L"C:\\ignored", L"C:\\users\\u\\Temp"},
      {"folder path fails", false, true, E_FAIL, L"C:\\ignored", L"C:\\users\\u\\Temp"},
      {"folder path empty", false, true, S_OK, L"", L"C:\\users\\u\\Temp"},
      {"no look-up", false, false, S_OK, nullptr, L"C:\\users\\u\\Temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = ShellAnswer{c.result, c.path};
    ShellFolderFunctions shell;
    if (c.knownFolder) shell.knownFolderPath = FakeKnownFolderPath;
    if (c.folderPath) shell.folderPath = FakeFolderPath;
    EXPECT_EQ(ResolveCrashReportsRoot(shell, temp), c.root);
    EXPECT_EQ(answer.knownFolderIsLocalLow, c.knownFolder);
    // The older look-up is asked (for the roaming folder) only without the
    // newer one.
    EXPECT_EQ(answer.folderAsked, !c.knownFolder && c.folderPath ? 26 : -1);
  }
}

TEST(CrashReportsRoot, ThisSystemsShellGivesLocalLow) {
  const std::wstring root = ResolveCrashReportsRootFromShell(L"C:\\temp\\");
  EXPECT_NE(root, L"C:\\temp");
  EXPECT_EQ(root.substr(root.size() - std::wcslen(L"\\LocalLow")), L"\\LocalLow");
}

}  // namespace
