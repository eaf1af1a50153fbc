/*
 * Runs the path and file helpers against real files in a fresh folder per test. The path helpers
 * choose names from what already exists on disk, so the tests create a file between two calls to
 * make the next number appear. Crash folders get a timestamped name under the configured path or,
 * failing that, under the temp folder. The whole-file helpers are checked for replacing old
 * content and for reporting failure when another handle is in the way.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

// CREATE_ALWAYS empties an existing file. The assertion leaves only this helper, so a test
// continues after a failed open.
void WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a missing path
  // would pass as a folder without the first test.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "Crash_YYYY-MM-DD_HHMMSSmmm", possibly with a "_N" suffix.
bool IsCrashFolderName(const std::wstring& name) {
  const std::wstring pattern = L"Crash_dddd-dd-dd_ddddddddd";
  // The length is checked first because the loop indexes name up to the pattern's length. Longer
  // names pass, which is what admits a suffix.
  if (name.size() < pattern.size() || name.compare(0, 6, L"Crash_") != 0) return false;
  for (size_t i = 6; i < pattern.size(); ++i) {
    // A d in the pattern stands for any digit and other characters must match exactly: positions 6
    // to 9 are the year, and position 10 has to be a hyphen.
    if (pattern[i] == L'd' ? !iswdigit(name[i]) : name[i] != pattern[i]) return false;
  }
  return true;
}

TEST(CrashFileUtilities, StripLastPathComponentKeepsTheLaterSeparator) {
  EXPECT_EQ(StripLastPathComponent(L"C:\\a/b\\c.txt"), L"C:\\a/b\\");
  EXPECT_EQ(StripLastPathComponent(L"C:\\a\\b/c.txt"), L"C:\\a\\b/");
  // Without a separator nothing is left, not even a dot for the current folder.
  EXPECT_EQ(StripLastPathComponent(L"name.txt"), L"");
}

TEST(CrashFileUtilities, TempDirEndsWithASeparatorAndTimestampIsUtcShaped) {
  const std::wstring temp = GetTempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), L'\\');
  EXPECT_TRUE(IsCrashFolderName(L"Crash_" + FormatTimestamp())) << FormatTimestamp();
}

TEST(CrashFileUtilities, FileExistsOnlyForFiles) {
  TestFolder folder;
  WriteFileText(folder.Child(L"a.txt"), "a");
  EXPECT_TRUE(FileExists(folder.Child(L"a.txt")));
  EXPECT_FALSE(FileExists(folder.path()));
  EXPECT_FALSE(FileExists(folder.Child(L"missing.txt")));
}

// The number goes between stem and extension and rises only past files that exist, so each
// returned path is written before the next is asked for: log.txt, log001.txt, log002.txt.
TEST(CrashFileUtilities, AttachmentsWithOneNameGetNumberedCopies) {
  TestFolder folder;
  const std::wstring first = GetAttachmentCopyPath(folder.path(), L"C:/game/logs/log.txt");
  EXPECT_EQ(first, folder.Child(L"log.txt"));
  WriteFileText(first, "1");
  const std::wstring second = GetAttachmentCopyPath(folder.path(), L"D:\\other\\log.txt");
  EXPECT_EQ(second, folder.Child(L"log001.txt"));
  WriteFileText(second, "2");
  EXPECT_EQ(GetAttachmentCopyPath(folder.path(), L"log.txt"), folder.Child(L"log002.txt"));
}

// A colon in the copy's name would make it a stream of another file.
TEST(CrashFileUtilities, AttachmentCopiesNeverKeepAColon) {
  TestFolder folder;
  // The name starts after the last separator or colon, whichever comes later. A drive-relative
  // path thus loses its drive, and a stream path keeps only the stream's name.
  EXPECT_EQ(GetAttachmentCopyPath(folder.path(), L"C:player.log"), folder.Child(L"player.log"));
  EXPECT_EQ(GetAttachmentCopyPath(folder.path(), L"C:\\logs\\a.txt:extra"), folder.Child(L"extra"));
}

TEST(CrashFileUtilities, UniqueNamesNumberOnlyTheFileName) {
  TestFolder folder;
  // The folder name contains a dot while readme has none. A search for the extension over the
  // whole path would put the number into the folder name.
  const std::wstring dotted = folder.Child(L"dir.x");
  ASSERT_TRUE(CreateDirectoryW(dotted.c_str(), nullptr));
  WriteFileText(dotted + L"\\readme", "r");
  EXPECT_EQ(MakeUniqueFileName(dotted + L"\\readme"), dotted + L"\\readme001");
  // A folder with the candidate's name does not count as taken.
  ASSERT_TRUE(CreateDirectoryW((dotted + L"\\data001.bin").c_str(), nullptr));
  EXPECT_EQ(MakeUniqueFileName(dotted + L"\\data.bin"), dotted + L"\\data001.bin");
  WriteFileText(dotted + L"\\archive.tar.gz", "a");
  // Only the part after the last dot counts as the extension, so the number lands after
  // archive.tar.
  EXPECT_EQ(MakeUniqueFileName(dotted + L"\\archive.tar.gz"), dotted + L"\\archive.tar001.gz");
}

TEST(CrashFileUtilities, CrashDirectoriesNeverShareAFolder) {
  TestFolder folder;
  const std::wstring crashes = folder.Child(L"deep\\crashes");
  std::vector<std::wstring> paths;
  // Three calls in a row can fall within the same millisecond and get the same timestamp, so the
  // name alone does not keep the folders apart.
  for (int i = 0; i < 3; ++i) {
    const CrashDirectory directory = CreateCrashDirectory(crashes);
    EXPECT_TRUE(directory.created);
    EXPECT_TRUE(IsDirectory(directory.path));
    EXPECT_EQ(StripLastPathComponent(directory.path), crashes + L"\\");
    paths.push_back(directory.path);
  }
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_NE(paths[0], paths[2]);
  for (const std::wstring& name : FolderEntries(crashes)) EXPECT_TRUE(IsCrashFolderName(name)) << name.c_str();
  EXPECT_EQ(FolderEntries(crashes).size(), 3u);
}

TEST(CrashFileUtilities, UncreatableOrEmptyCrashPathFallsBackToTemp) {
  TestFolder folder;
  WriteFileText(folder.Child(L"file"), "in the way");
  // The first path runs through a regular file and cannot be created; the second is empty. Both
  // must still give a usable folder.
  for (const std::wstring& configured : {folder.Child(L"file\\crashes"), std::wstring()}) {
    const CrashDirectory directory = CreateCrashDirectory(configured);
    EXPECT_TRUE(directory.created);
    EXPECT_EQ(StripLastPathComponent(directory.path), GetTempDir());
    // This folder lies directly in the temp folder, outside TestFolder, so the test removes it
    // itself.
    RemoveDirectoryW(directory.path.c_str());
  }
}

TEST(CrashFileUtilities, WholeFileRoundTrip) {
  TestFolder folder;
  const std::wstring path = folder.Child(L"new\\sub\\text.json");
  ASSERT_TRUE(WriteWholeFile(path, EngineString("{\"a\":1}", kMemGeneral)));
  // The old bytes show that reading replaces the buffer instead of appending to it.
  std::vector<uint8_t> bytes = {9, 9};
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"a\":1}");
  // The second text is shorter than the first, so anything left of the first would show up in the
  // read that follows.
  ASSERT_TRUE(WriteWholeFile(path, EngineString("b", kMemGeneral)));
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "b");
}

TEST(CrashFileUtilities, ReadWholeFileOfEmptyMissingAndHeldFiles) {
  TestFolder folder;
  const std::wstring empty = folder.Child(L"empty");
  WriteFileText(empty, "");
  std::vector<uint8_t> bytes = {1};
  // An empty file is a success with an empty buffer, which keeps it distinct from a missing file,
  // where the call returns false.
  EXPECT_TRUE(ReadWholeFile(empty, bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ReadWholeFile(folder.Child(L"missing"), bytes));

  const std::wstring held = folder.Child(L"held");
  WriteFileText(held, "held");
  // The holder permits other readers, so the failed read shows that ReadWholeFile asks for more
  // than shared reading. The write fails because the holder does not share writing.
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadWholeFile(held, bytes));
  EXPECT_FALSE(WriteWholeFile(held, EngineString("x", kMemGeneral)));
  CloseHandle(holder);
}

}  // namespace
