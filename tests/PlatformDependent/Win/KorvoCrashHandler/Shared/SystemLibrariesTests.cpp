#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/ReportingCrash.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WindowDriver.h"

namespace {

// The libraries a game's folder could plant: none is on the system's list
// of known libraries.
const wchar_t* const kPlantable[] = {L"dbghelp", L"version", L"wininet", L"bcrypt", L"comctl32"};
constexpr wchar_t kPlantedHandler[] = L"KorvoPlantedHandler.exe";

// Windows takes a library that a program imports from the program's folder
// first; Wine prefers its own build of the libraries it implements, unless
// its settings for that program say otherwise. These do while they live,
// for every plantable library but the version library: Wine's own
// debug-help library imports it and would take the planted one.
class NativeLibrariesFirst {
 public:
  NativeLibrariesFirst() {
    const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + kPlantedHandler;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &overrides_, nullptr) != ERROR_SUCCESS) {
      return;
    }
    const std::wstring order = L"native,builtin";
    for (const wchar_t* name : kPlantable) {
      if (wcscmp(name, L"version") == 0) continue;
      RegSetValueExW(overrides_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                     static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
    }
  }
  ~NativeLibrariesFirst() {
    if (overrides_ == nullptr) return;
    RegCloseKey(overrides_);
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Wine\\AppDefaults\\") + kPlantedHandler).c_str());
  }
  NativeLibrariesFirst(const NativeLibrariesFirst&) = delete;
  NativeLibrariesFirst& operator=(const NativeLibrariesFirst&) = delete;

 private:
  HKEY overrides_ = nullptr;
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = towlower(c);
  return text;
}

std::wstring ModulePathOf(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return Lower(std::wstring(path, length));
}

std::wstring ModulePathOf(const void* function) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<const wchar_t*>(function), &module);
  return ModulePathOf(module);
}

template <typename Function>
const void* Address(Function function) {
  return reinterpret_cast<const void*>(function);
}

TEST(SystemLibraries, EveryTableIsBoundFromTheSystemFolder) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  const std::wstring system = Lower(std::wstring(folder, length)) + L"\\";
  ASSERT_TRUE(Bcrypt().bound);
  ASSERT_TRUE(WinInet().bound);
  ASSERT_TRUE(Version().bound);
  ASSERT_TRUE(CommonControls().bound);
  ASSERT_NE(DbgHelpLibrary(), nullptr);
  EXPECT_EQ(ModulePathOf(Address(Bcrypt().BCryptDeriveKeyPBKDF2)), system + L"bcrypt.dll");
  EXPECT_EQ(ModulePathOf(Address(WinInet().HttpSendRequestA)), system + L"wininet.dll");
  EXPECT_EQ(ModulePathOf(Address(Version().GetFileVersionInfoA)), system + L"version.dll");
  EXPECT_EQ(ModulePathOf(Address(CommonControls().InitCommonControlsEx)), system + L"comctl32.dll");
  EXPECT_EQ(ModulePathOf(DbgHelpLibrary()), system + L"dbghelp.dll");
}

// A copy of the handler with a library of every plantable name beside it, as
// a game's folder may hold them, handles an editor crash through its window,
// hashing, walk, minidump and upload: not one of them is loaded.
TEST(SystemLibraries, LibrariesBesideTheHandlerAreNeverLoaded) {
  const TestFolder folder;
  const std::wstring handler = folder.Child(kPlantedHandler);
  ASSERT_TRUE(CopyFileW(SiblingProgramPath(L"KorvoCrashHandler64.exe").c_str(), handler.c_str(), FALSE));
  for (const wchar_t* name : kPlantable) {
    const std::wstring planted = folder.Child(std::wstring(name) + L".dll");
    ASSERT_TRUE(CopyFileW(SiblingProgramPath(L"KorvoMarkerLibrary.dll").c_str(), planted.c_str(), FALSE));
  }
  const NativeLibrariesFirst nativeFirst;
  HttpReceiver receiver;
  ASSERT_TRUE(receiver.Connect()) << receiver.error();
  std::vector<std::vector<std::string>> messages = {{"SetIsEditor", "true"}};
  std::unique_ptr<ScopedDisplayWindows> display;
  if (HasVirtualDisplay()) {
    display = std::make_unique<ScopedDisplayWindows>();
    messages.push_back({"SetShowDialog", "true"});
    messages.push_back({"SetAppName", "Planted libraries"});
  }
  ReportingCrash crash;
  ReportingCrash::Settings settings{receiver.BaseUrl("ok"), R"({"appid":"planted-libraries"})", {}, messages};
  settings.handler = handler;
  ASSERT_TRUE(crash.Crash(settings)) << crash.handler().Output();

  const std::string output = crash.handler().Output();
  EXPECT_NE(output.find("writing minidump\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("Failed to generate minidump"), std::string::npos) << output;
  EXPECT_EQ(output.find("during stack walk"), std::string::npos) << output;
  EXPECT_EQ(output.find("BCryptOpenAlgorithmProvider failed"), std::string::npos) << output;
  EXPECT_EQ(receiver.Requests().size(), 1u) << "the upload copy's post";
  EXPECT_EQ(FolderEntries(folder.path(), L"*.loaded"), std::vector<std::wstring>());

  // A marker that is loaded does leave its file.
  const TestFolder probeFolder;
  const std::wstring probe = probeFolder.Child(L"probe.dll");
  ASSERT_TRUE(CopyFileW(SiblingProgramPath(L"KorvoMarkerLibrary.dll").c_str(), probe.c_str(), FALSE));
  HMODULE loaded = LoadLibraryW(probe.c_str());
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
  EXPECT_TRUE(PathExists(probe + L".loaded"));
}

}  // namespace
