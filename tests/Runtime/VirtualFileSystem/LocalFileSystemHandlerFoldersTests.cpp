/*
 * Checks the folders that the local file handler reports, what it hands to the recycle bin and how
 * it answers free space queries. Tests that need chosen shell folders or a harmless recycle bin
 * use ShellStandIn, which overrides the two shell calls; the others go through Local(), the
 * handler of the process-wide file system. Two pieces of global state are changed along the way,
 * the current directory text and the console print hook, and a test that changes one puts it back
 * before it ends.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandlerWin.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"
#include "tests/support/EngineTestFolder.h"

namespace {

LocalFileSystemHandler& Local() { return *GetVirtualFileSystem()->localHandler(); }

// The length test comes first: for a text shorter than the suffix the unsigned subtraction would
// wrap and substr would throw.
bool EndsWith(StringView text, const std::string& suffix) {
  return text.length() >= suffix.size() && text.ToStd().substr(text.length() - suffix.size()) == suffix;
}

// Grows with every print while the hook is installed, so a test clears it first.
std::string gPrinted;
bool CollectPrint(int32_t, const char* text, int32_t length) {
  gPrinted.append(text, length);
  return false;
}

// The handler with shell folders and a recycle bin of the test's choosing.
class ShellStandIn : public LocalFileSystemHandlerWin {
 public:
  std::string localAppData;
  std::string roamingAppData;
  std::wstring trashed;

 protected:
  EngineString KnownFolder(REFKNOWNFOLDERID id) override {
    // Every id but the local one gets the roaming folder. Both are empty until a test sets them,
    // which plays a shell that knows no folder.
    return EngineString(IsEqualGUID(id, FOLDERID_LocalAppData) ? localAppData : roamingAppData, kMemCString);
  }
  // Only records the call. The assignment stops at the first null character, so just the first
  // path of a list is kept.
  void ShellDelete(const wchar_t* sources) override { trashed = sources; }
};

}  // namespace

TEST(LocalFileSystemFolders, CachesFolderIsCreatedWithEveryMissingLevel) {
  EngineTestFolder folder;
  ShellStandIn shell;
  // The test creates none of Local, Korvo and Caches, so a handler that made only the last level
  // would fail.
  shell.localAppData = folder.Path("Local");
  EXPECT_EQ(shell.GetCachesFolder(), StringView(folder.Path("Local/Korvo/Caches")));
  EXPECT_TRUE(DirectoryExists(folder.Path("Local/Korvo/Caches")));
}

// Without the shell's folders there are none: nothing is made relative to
// the working folder.
TEST(LocalFileSystemFolders, NoKnownFolderGivesNoPerUserFolder) {
  EngineTestFolder folder;
  const std::string saved = VirtualFileSystem::currentDirectory;
  // With the current directory set to the test folder, a relative "Korvo" made by mistake would
  // turn up where the check below looks.
  std::snprintf(VirtualFileSystem::currentDirectory, sizeof(VirtualFileSystem::currentDirectory), "%s",
                folder.path().c_str());
  ShellStandIn shell;
  EXPECT_TRUE(shell.GetCachesFolder().empty());
  EXPECT_TRUE(shell.GetAppDataFolder().empty());
  EXPECT_FALSE(TestPathExists(folder.Path("Korvo")));
  std::snprintf(VirtualFileSystem::currentDirectory, sizeof(VirtualFileSystem::currentDirectory), "%s",
                saved.c_str());
}

// The shell refuses long-path forms; given one, the item would be deleted
// for good instead of going to the recycle bin.
TEST(LocalFileSystemFolders, RecycleBinGetsPathsWithoutTheLongPathPrefix) {
  EngineTestFolder folder;
  // The name has 254 characters: still within the 255 that Windows allows for one component, yet
  // past the 248 bytes from which ToWidePath adds the prefix.
  const std::string path = folder.Path(std::string(250, 'x') + ".txt");
  WriteTestFile(path, "x");
  ShellStandIn shell;
  FileEntry entry;
  entry.Set(path.c_str());
  EXPECT_TRUE(shell.MoveToTrash(entry));
  std::wstring expected = WidePath(path);
  // The prefix is four characters long and is cut only when it is there, so the expected text is
  // right for either form.
  if (expected.rfind(L"\\\\?\\", 0) == 0) expected = expected.substr(4);
  EXPECT_EQ(shell.trashed, expected);
  EXPECT_FALSE(TestPathExists(path));
}

TEST(LocalFileSystemFolders, ApplicationFoldersFollowTheProgramPath) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring expected = module;
  for (wchar_t& c : expected) {
    if (c == L'\\') c = L'/';
  }
  const StringView path = Local().GetApplicationPath();
  EXPECT_EQ(WidePath(std::string(path.ToStd())), WidePath(std::string(expected.begin(), expected.end())));
  EXPECT_TRUE(EndsWith(path, "/runtime_tests.exe"));
  EXPECT_EQ(path.ToStd().find('\\'), std::string::npos);
  EXPECT_EQ(Local().GetExecutablePath(), path);
  // The same address on a second call shows that the path is kept, not built anew each time.
  EXPECT_EQ(Local().GetApplicationPath().data(), path.data());

  const std::string folder(Local().GetApplicationFolder().ToStd());
  EXPECT_EQ(folder + "/runtime_tests.exe", std::string(path.ToStd()));
  EXPECT_EQ(Local().GetDataFolder(), StringView(folder + "/Data"));
  EXPECT_EQ(Local().GetManagedFolder(), StringView(folder + "/Data/Managed"));
  for (EngineString reserved :
       {Local().ReservedPathA(), Local().ReservedPathB(), Local().ReservedPathC(), Local().ReservedPathD()})
    EXPECT_TRUE(reserved.empty());
}

TEST(LocalFileSystemFolders, PerUserFoldersSitUnderTheMakersFolder) {
  const EngineString appData = Local().GetAppDataFolder();
  EXPECT_TRUE(EndsWith(appData, "/Korvo"));
  EXPECT_TRUE(DirectoryExists(appData));
  EXPECT_EQ(appData.view().ToStd().find('\\'), std::string::npos);
  EXPECT_EQ(Local().GetAppDataFolder(), appData.view());

  const EngineString caches = Local().GetCachesFolder();
  EXPECT_TRUE(EndsWith(caches, "/Korvo/Caches"));
  // Caches are built on the local folder, as the first test shows, so they are not a subfolder of
  // the app data folder.
  EXPECT_NE(caches.view(), (appData + "/Caches").view());
  EXPECT_EQ(Local().GetCachesFolder(), caches.view());
}

TEST(LocalFileSystemFolders, FreeSpaceOfAFolderAndOfNoVolume) {
  EngineTestFolder folder;
  uint64_t bytes = 0;
  EXPECT_TRUE(Local().GetFreeSpace(folder.path().c_str(), &bytes));
  EXPECT_GT(bytes, 0u);

  gPrinted.clear();
  ConsolePrintHookFunction previous = ConsolePrintHook;
  ConsolePrintHook = CollectPrint;
  EXPECT_FALSE(Local().GetFreeSpace("Q:/nowhere", &bytes));
  ConsolePrintHook = previous;
  // A search from position 0 backwards can match only at the start, so this tests the prefix. The
  // error text between the two checked parts is left open.
  EXPECT_EQ(gPrinted.rfind("GetDiskFreeSpaceEx failed with err '", 0), 0u) << gPrinted;
  EXPECT_TRUE(EndsWith(gPrinted, "'; path was Q:/nowhere\n")) << gPrinted;
}
