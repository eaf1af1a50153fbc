/*
 * Tests the entry that ties a path to its file system handler and open file, and the list that
 * stores file information records. Set brings a path into the engine's form, cuts it at a fixed
 * size and marks the entry if it did; the handler's operations then work on the entry and have to
 * respect that mark. The tests that touch the disk do so inside a test folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/FileInfoList.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"
#include "tests/support/EngineTestFolder.h"

TEST(FileEntry, NewEntryIsEmpty) {
  FileEntry entry;
  EXPECT_STREQ(entry.path, "");
  EXPECT_EQ(entry.handler, nullptr);
  EXPECT_EQ(entry.handlerData[1], nullptr);
  EXPECT_EQ(entry.openFlags, 0);
  EXPECT_EQ(entry.error, 0u);
}

TEST(FileEntry, SetStoresTheEnginePathForm) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // A network path keeps its backslashes up to the end of the share name. After that, and in
  // ordinary paths, they become slashes.
  const Case cases[] = {
      {"C:\\dir\\file.txt", "C:/dir/file.txt"},
      {"\\\\server\\share\\dir\\file", "\\\\server\\share/dir/file"},
      {"\\\\server", "\\\\server"},
      {"\\\\server\\", "\\\\server\\"},
      {"a/b\\c", "a/b/c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    FileEntry entry;
    entry.Set(c.given);
    EXPECT_STREQ(entry.path, c.stored) << c.given;
    EXPECT_EQ(entry.handler, GetVirtualFileSystem()->localHandler());
    EXPECT_EQ(entry.attachedBy, entry.handler);
  }
  FileEntry entry;
  entry.Set("C:\\dir\\again");
  // Source and target overlap here: the view skips "C:/" and covers the 9 bytes of "dir/again" in
  // the buffer being written.
  entry.Set(StringView(entry.path + 3, 9));
  EXPECT_STREQ(entry.path, "dir/again");
  // A view into the entry's own buffer that claims more than the buffer
  // holds is read up to the buffer's end only.
  entry.Set(StringView(entry.path + 4, 1 << 20));
  EXPECT_STREQ(entry.path, "again");
  // The claimed length alone does not mark the entry as cut, because the text that was really
  // there fits.
  EXPECT_FALSE(entry.pathTooLong);
}

// An entry keeps only the first 1039 bytes of a longer path. Here those bytes
// name the parent folder of the item asked for: every operation on the entry
// must fail instead of acting on that folder.
TEST(FileEntry, EntryCutFromALongerPathRefusesToActOnTheCutPath) {
  EngineTestFolder folder;
  std::string parent = folder.path();
  // Each round adds 201 bytes while the path is shorter than 818, so it ends at 1018 at most. That
  // leaves 20 to 220 bytes for the last name, which is neither empty nor too long for a single
  // folder name.
  while (parent.size() + 201 < kMaxEnginePathBytes - 20) {
    parent += "/" + std::string(200, 'd');
    CreateDirectoryW(WidePath(parent).c_str(), nullptr);
  }
  parent += "/" + std::string(kMaxEnginePathBytes - parent.size() - 1, 'e');
  ASSERT_EQ(parent.size(), kMaxEnginePathBytes);
  ASSERT_TRUE(CreateDirectoryW(WidePath(parent).c_str(), nullptr));
  WriteTestFile(parent + "/keep.txt", "keep");
  const std::string asked = parent + "/child.txt";

  FileEntry entry;
  entry.Set(asked);
  EXPECT_EQ(std::string(entry.path), parent);
  EXPECT_TRUE(entry.pathTooLong);
  LocalFileSystemHandler* handler = entry.handler;
  ASSERT_NE(handler, nullptr);

  EXPECT_FALSE(handler->Delete(entry, true));
  EXPECT_EQ(entry.error, kFileSystemErrorOther);
  EXPECT_EQ(handler->GetLastError(), static_cast<uint32_t>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(handler->Exists(entry));
  EXPECT_FALSE(handler->IsDirectory(entry));
  // The error is reset to prove that IsInUse sets it itself. Its false result alone would read as
  // "not in use".
  entry.error = kFileSystemErrorNone;
  EXPECT_FALSE(handler->IsInUse(entry));
  EXPECT_EQ(entry.error, kFileSystemErrorOther);
  EXPECT_EQ(handler->GetLastError(), static_cast<uint32_t>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(handler->Open(entry, kFileModeWrite, 0, kFileFlagSeekable));
  FileInfo info = {};
  EXPECT_EQ(handler->Stat(entry, info, kStatExists | kStatSize), 0u);

  FileEntry copy;
  // The mark has to travel with the copy, or the copy would look like a valid entry for the parent
  // folder.
  copy = entry;
  EXPECT_TRUE(copy.pathTooLong);
  EXPECT_FALSE(handler->Delete(copy, true));
  EXPECT_EQ(ReadTestFile(parent + "/keep.txt"), "keep");
}

TEST(FileEntry, CopyTakesNoOpenFile) {
  EngineTestFolder folder;
  FileEntry original;
  original.Set(folder.Path("open.txt"));
  LocalFileSystemHandler* handler = original.handler;
  ASSERT_TRUE(handler->Open(original, kFileModeWrite, 0, kFileFlagSeekable));

  FileEntry copy;
  // Path, handler and flags are copied but the open handle is not, so one file is never closed
  // through two entries. Closing the copy succeeds and leaves the original open, as the write
  // below shows.
  copy = original;
  EXPECT_STREQ(copy.path, original.path);
  EXPECT_EQ(copy.handler, handler);
  EXPECT_EQ(copy.openFlags, kFileFlagSeekable);
  EXPECT_EQ(copy.handlerData[1], nullptr);
  EXPECT_EQ(copy.error, 0u);
  EXPECT_TRUE(handler->Close(copy));

  uint64_t written = 0;
  EXPECT_TRUE(handler->Write(original, 3, "abc", &written));
  EXPECT_TRUE(handler->Close(original));
  EXPECT_EQ(ReadTestFile(folder.Path("open.txt")), "abc");
}

TEST(FileInfoList, RecordsNeverMoveAsTheListGrows) {
  FileInfoList list(kMemFileInfoList);
  FileInfo* first = &list.Append();
  first->size = 7;
  // Together with the first record this makes 32, which fills one chunk. The 33rd opens a second
  // chunk instead of moving the others, so pointers to earlier records stay valid.
  for (int i = 1; i < 32; ++i) list.Append();
  EXPECT_EQ(list.ChunkCount(), 1u);
  FileInfo& thirtyThird = list.Append();
  EXPECT_EQ(list.size(), 33u);
  EXPECT_EQ(list.ChunkCount(), 2u);
  EXPECT_EQ(&list[0], first);
  EXPECT_EQ(list[0].size, 7u);
  EXPECT_EQ(&list[32], &thirtyThird);
  EXPECT_EQ(thirtyThird.size, 0u);
  EXPECT_EQ(thirtyThird.flags, 0);
  EXPECT_STREQ(thirtyThird.path, "");
}
