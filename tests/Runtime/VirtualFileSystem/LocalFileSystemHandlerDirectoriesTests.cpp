/*
 * Runs a LocalFileSystemHandler against real files and folders to check creating, deleting,
 * moving, copying, listing and atomic writing. A test builds FileEntry objects for paths in its
 * temporary folder, passes them to the handler from fs(), then compares the return value, the
 * error left in the entry and what is on disk. Handles opened without sharing play the part of
 * other programs. Platform calls can be swapped through ReplaceFileAttributeApi and
 * ReplaceFileReplaceApi; such a swap outlasts the test unless undone, so it is made by objects
 * whose destructors put the previous table back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/FileInfoList.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileReplaceApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "tests/support/EngineTestFolder.h"

namespace {

// gtest constructs a new fixture for each test, so neither the folder nor the cached entry carries
// over from one test to the next.
class DirectoriesTest : public ::testing::Test {
 protected:
  // The item does not have to exist: tests also build entries for missing sources and for targets
  // that a call is about to create.
  FileEntry EntryFor(const std::string& name) {
    FileEntry entry;
    entry.Set(folder_.Path(name));
    return entry;
  }
  // CreateDirectoryW makes one level and no parents, so "dir" has to be made before "dir/sub".
  void MakeFolder(const std::string& name) { CreateDirectoryW(WidePath(folder_.Path(name)).c_str(), nullptr); }
  LocalFileSystemHandler& fs() {
    // Setting an entry is what gives it a handler, so the first call points entry_ at the folder
    // and later calls reuse the result.
    if (!entry_.handler) entry_.Set(folder_.path());
    return *entry_.handler;
  }
  // Opens a file the way another program would hold it: no sharing at all.
  HANDLE HoldExclusively(const std::string& name) {
    // Share mode 0 makes later opens for reading, writing or deleting fail with
    // ERROR_SHARING_VIOLATION until this handle is closed. Attributes can still be read and
    // changed meanwhile. The file must already exist, and the caller has to close the handle.
    return CreateFileW(WidePath(folder_.Path(name)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  bool IsReadOnlyOnDisk(const std::string& name) {
    // Meaningful for an existing path: on failure GetFileAttributesW returns a value with all bits
    // set, which would count as read-only here.
    return GetFileAttributesW(WidePath(folder_.Path(name)).c_str()) & FILE_ATTRIBUTE_READONLY;
  }
  void MakeReadOnly(const std::string& name) {
    SetFileAttributesW(WidePath(folder_.Path(name)).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // The names of a listing relative to the temporary folder, with flags.
  std::set<std::string> Listed(const FileInfoList& list) {
    // A set makes comparisons independent of the listing order; a test that cares about order has
    // to look at the list itself.
    std::set<std::string> names;
    for (uint64_t i = 0; i < list.size(); ++i) {
      std::string path = list[i].path;
      // The + 1 skips the slash after the folder's path. A directory "<folder>/tree/sub" becomes
      // "tree/sub/", and a hidden directory ".git" becomes ".git/ hidden".
      names.insert(path.substr(folder_.path().size() + 1) + (list[i].flags & kFileInfoDirectory ? "/" : "") +
                   (list[i].flags & kFileInfoHidden ? " hidden" : ""));
    }
    return names;
  }
  size_t TemporaryFilesLeft() {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(WidePath(folder_.Path("tmp*.tmp")).c_str(), &data);
    // A search without matches gives an invalid handle, which must not be passed to FindClose.
    if (search == INVALID_HANDLE_VALUE) return 0;
    size_t count = 0;
    // FindFirstFileW has already delivered the first match, so the loop counts before it asks for
    // the next one.
    do ++count;
    while (FindNextFileW(search, &data));
    FindClose(search);
    return count;
  }

  EngineTestFolder folder_;
  // Serves fs() as the source of the handler; the tests check errors on their own entries, not on
  // this one.
  FileEntry entry_;
};

}  // namespace

TEST_F(DirectoriesTest, CreateFileAndCreateDirectoryRefuseExistingItems) {
  FileEntry file = EntryFor("file");
  EXPECT_TRUE(fs().CreateFile(file));
  EXPECT_EQ(ReadTestFile(file.path), "");
  EXPECT_FALSE(fs().CreateFile(file));

  FileEntry dir = EntryFor("dir");
  EXPECT_TRUE(fs().CreateDirectory(dir));
  EXPECT_EQ(dir.error, kFileSystemErrorNone);
  EXPECT_FALSE(fs().CreateDirectory(dir));
  EXPECT_EQ(dir.error, kFileSystemErrorAlreadyExists);
  // Parents are not created on the way: "no" is absent, so making "no/dir" fails as not found.
  FileEntry orphan = EntryFor("no/dir");
  EXPECT_FALSE(fs().CreateDirectory(orphan));
  EXPECT_EQ(orphan.error, kFileSystemErrorNotFound);
}

// Windows refuses to delete a read-only file, so success depends on the attribute being cleared
// first. The entry must end without an error even if an attempt was refused on the way.
TEST_F(DirectoriesTest, DeleteRetriesAReadOnlyFileAfterClearingTheAttribute) {
  WriteTestFile(folder_.Path("file"), "x");
  MakeReadOnly("file");
  FileEntry file = EntryFor("file");
  EXPECT_TRUE(fs().Delete(file, false));
  EXPECT_FALSE(TestPathExists(file.path));
  EXPECT_EQ(file.error, kFileSystemErrorNone);
}

TEST_F(DirectoriesTest, DeleteOfAFileHeldOpenElsewhereGivesUpWithAccessDenied) {
  WriteTestFile(folder_.Path("held"), "x");
  MakeReadOnly("held");
  HANDLE held = HoldExclusively("held");
  FileEntry file = EntryFor("held");
  EXPECT_FALSE(fs().Delete(file, false));
  EXPECT_EQ(file.error, kFileSystemErrorAccessDenied);
  // The entry carries a broad category, while GetLastError keeps the platform code behind it, here
  // a sharing violation rather than a plain access denial.
  EXPECT_EQ(fs().GetLastError(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  // The retry path ran: the attribute was cleared between attempts.
  EXPECT_FALSE(IsReadOnlyOnDisk("held"));
  CloseHandle(held);
  EXPECT_TRUE(TestPathExists(file.path));
  // The same entry works once the handle is closed, so the failed delete left nothing in it that
  // blocks another try.
  EXPECT_TRUE(fs().Delete(file, false));
}

TEST_F(DirectoriesTest, FoldersAreDeletedWithTheirContentOnlyWhenRecursive) {
  MakeFolder("dir");
  MakeFolder("dir/sub");
  WriteTestFile(folder_.Path("dir/a"), "a");
  WriteTestFile(folder_.Path("dir/sub/b"), "b");
  FileEntry dir = EntryFor("dir");
  EXPECT_FALSE(fs().Delete(dir, false));
  // ERROR_DIR_NOT_EMPTY has no category of its own in the entry and arrives as
  // kFileSystemErrorOther; the exact reason has to be taken from GetLastError.
  EXPECT_EQ(dir.error, kFileSystemErrorOther);
  EXPECT_EQ(fs().GetLastError(), static_cast<uint32_t>(ERROR_DIR_NOT_EMPTY));
  // Windows removes empty folders, so the recursion has to take "dir/sub/b" before "dir/sub", and
  // both before "dir".
  EXPECT_TRUE(fs().Delete(dir, true));
  EXPECT_FALSE(TestPathExists(dir.path));

  FileEntry missing = EntryFor("missing");
  EXPECT_FALSE(fs().Delete(missing, true));
  EXPECT_EQ(missing.error, kFileSystemErrorNotFound);
}

TEST_F(DirectoriesTest, RecursiveDeleteStopsAtAnItemThatCannotGo) {
  MakeFolder("dir");
  WriteTestFile(folder_.Path("dir/held"), "x");
  HANDLE held = HoldExclusively("dir/held");
  FileEntry dir = EntryFor("dir");
  EXPECT_FALSE(fs().Delete(dir, true));
  // The child is what cannot be deleted, but the error is recorded on the entry the caller passed
  // in, the folder's.
  EXPECT_EQ(dir.error, kFileSystemErrorAccessDenied);
  EXPECT_TRUE(TestPathExists(folder_.Path("dir/held")));
  CloseHandle(held);
}

TEST_F(DirectoriesTest, MoveReplacesItsTargetAndRetriesAReadOnlyOne) {
  WriteTestFile(folder_.Path("from"), "new");
  WriteTestFile(folder_.Path("to"), "old");
  // The read-only attribute is on the target, not on the source, so a retry has to clear it there
  // before the replacement can go through.
  MakeReadOnly("to");
  FileEntry from = EntryFor("from");
  FileEntry to = EntryFor("to");
  EXPECT_TRUE(fs().Move(from, to));
  EXPECT_EQ(ReadTestFile(to.path), "new");
  EXPECT_FALSE(TestPathExists(from.path));
  EXPECT_EQ(from.error, kFileSystemErrorNone);
  EXPECT_EQ(to.error, kFileSystemErrorNone);
}

TEST_F(DirectoriesTest, MoveOfAFileHeldOpenElsewhereRecordsOnBothEntries) {
  WriteTestFile(folder_.Path("from"), "x");
  HANDLE held = HoldExclusively("from");
  FileEntry from = EntryFor("from");
  FileEntry to = EntryFor("to");
  EXPECT_FALSE(fs().Move(from, to));
  EXPECT_EQ(from.error, kFileSystemErrorAccessDenied);
  EXPECT_EQ(to.error, kFileSystemErrorAccessDenied);
  CloseHandle(held);
  EXPECT_TRUE(TestPathExists(from.path));
  EXPECT_FALSE(TestPathExists(to.path));

  FileEntry missing = EntryFor("missing");
  // The target still holds access denied from the move above, so finding not found in it
  // afterwards shows that a failed move records its error on the target anew.
  EXPECT_FALSE(fs().Move(missing, to));
  EXPECT_EQ(missing.error, kFileSystemErrorNotFound);
  EXPECT_EQ(to.error, kFileSystemErrorNotFound);
}

namespace {

// Counts the attribute reads of one path, which Delete and Move make once
// after every attempt that failed for access, and lets another holder go
// after a given number of them.
struct RetryWatch {
  // Get receives a path and nothing else, so it reaches its state through this one static object,
  // which the test resets for each case.
  static RetryWatch& Current() {
    static RetryWatch watch;
    return watch;
  }
  static DWORD Get(const wchar_t* path) {
    RetryWatch& watch = Current();
    // Reads of other paths, such as a move's target, leave the count alone. The count is at least
    // 1 when compared, so a releaseAfter of 0 never matches. With 2, the first read changes
    // nothing, the second closes the handle, and the third attempt is the first that can succeed.
    if (watch.path == path && ++watch.failedAttempts == watch.releaseAfter) {
      CloseHandle(watch.holder);
      // Marks the handle as closed, so that the test's cleanup does not close it a second time.
      watch.holder = INVALID_HANDLE_VALUE;
    }
    // The real attributes are passed on, so the handler decides about its retry as it would
    // without the watch.
    return PlatformFileAttributeApi().getAttributes(path);
  }

  std::wstring path;
  int failedAttempts = 0;
  int releaseAfter = 0;  // 0: held throughout
  HANDLE holder = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(DirectoriesTest, HeldFilesAreTriedFiveTimesAndGoOnceReleased) {
  struct Case {
    bool move;
    int releaseAfter;
    bool succeeds;
    int failedAttempts;
  };
  // A file held throughout fails five attempts and the call gives up. Released after the second
  // failure, it goes on the third attempt, so two failures are counted.
  const Case cases[] = {{false, 0, false, 5}, {false, 2, true, 2}, {true, 0, false, 5}, {true, 2, true, 2}};
  // Replaces just the attribute read and keeps the platform's other calls. The destructor restores
  // the old table even when the ASSERT in the loop leaves the test early.
  struct WatchInstalled {
    WatchInstalled() {
      FileAttributeApi api = PlatformFileAttributeApi();
      api.getAttributes = RetryWatch::Get;
      previous = ReplaceFileAttributeApi(api);
    }
    ~WatchInstalled() { ReplaceFileAttributeApi(previous); }
    FileAttributeApi previous;
  } installed;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.move ? "Move" : "Delete") + " released after " + std::to_string(c.releaseAfter));
    WriteTestFile(folder_.Path("held"), "content");
    RetryWatch& watch = RetryWatch::Current();
    // Without this reset the second case would start counting at 5 and never meet its release at
    // 2. The previous holder is already closed at this point; the assignment itself would not
    // close it.
    watch = RetryWatch();
    watch.path = WidePath(folder_.Path("held"));
    watch.releaseAfter = c.releaseAfter;
    watch.holder = HoldExclusively("held");
    ASSERT_NE(watch.holder, INVALID_HANDLE_VALUE);

    FileEntry held = EntryFor("held");
    FileEntry target = EntryFor("target");
    EXPECT_EQ(c.move ? fs().Move(held, target) : fs().Delete(held, false), c.succeeds);
    EXPECT_EQ(watch.failedAttempts, c.failedAttempts);
    EXPECT_EQ(held.error, c.succeeds ? kFileSystemErrorNone : kFileSystemErrorAccessDenied);
    EXPECT_EQ(TestPathExists(held.path), !c.succeeds);
    if (c.move) {
      EXPECT_EQ(target.error, held.error);
      EXPECT_EQ(TestPathExists(target.path), c.succeeds);
    }

    // Still open when the case never released it. It has to be closed before the deletes below,
    // which the missing sharing would otherwise block.
    if (watch.holder != INVALID_HANDLE_VALUE) CloseHandle(watch.holder);
    DeleteFileW(WidePath(held.path).c_str());
    // A target left by a successful move would still be there for the next case, which expects
    // none after a failed move. For a file that does not exist the call simply fails.
    DeleteFileW(WidePath(target.path).c_str());
  }
}

TEST_F(DirectoriesTest, CopyNeverOverwrites) {
  WriteTestFile(folder_.Path("a"), "a");
  WriteTestFile(folder_.Path("b"), "b");
  FileEntry a = EntryFor("a");
  FileEntry b = EntryFor("b");
  FileEntry c = EntryFor("c");
  EXPECT_FALSE(fs().Copy(a, b));
  EXPECT_EQ(ReadTestFile(b.path), "b");
  EXPECT_TRUE(fs().Copy(a, c));
  EXPECT_EQ(ReadTestFile(c.path), "a");
}

TEST_F(DirectoriesTest, EnumerateListsFoldersBeforeTheirContent) {
  MakeFolder("tree");
  MakeFolder("tree/sub");
  WriteTestFile(folder_.Path("tree/a"), "123");
  WriteTestFile(folder_.Path("tree/sub/b"), "4567");
  FileInfoList flat(kMemFileInfoList);
  // Without recursion the subfolder is listed as an item but its content is not.
  EXPECT_TRUE(fs().Enumerate(folder_.Path("tree").c_str(), flat, false, nullptr, 0));
  EXPECT_EQ(Listed(flat), (std::set<std::string>{"tree/a", "tree/sub/"}));

  FileInfoList all(kMemFileInfoList);
  // The trailing slash on the start folder must not show up doubled in the listed paths, which
  // Listed would reveal.
  EXPECT_TRUE(fs().Enumerate((folder_.Path("tree") + "/").c_str(), all, true, nullptr, 0));
  EXPECT_EQ(Listed(all), (std::set<std::string>{"tree/a", "tree/sub/", "tree/sub/b"}));
  // Listed loses the order, so the positions are looked up here. Both start at 0, so a missing
  // "tree/sub/b" fails the comparison as well.
  uint64_t subAt = 0, bAt = 0;
  for (uint64_t i = 0; i < all.size(); ++i) {
    const std::string path = all[i].path;
    if (path == folder_.Path("tree/sub")) subAt = i;
    if (path == folder_.Path("tree/sub/b")) {
      bAt = i;
      EXPECT_EQ(all[i].size, 4u);
      EXPECT_NE(all[i].modificationTime, 0u);
    }
  }
  EXPECT_LT(subAt, bAt);

  uint64_t sum = 0;
  // With kEnumSumSizes the user data is the address of a pointer to the total, hence the extra
  // variable. The files of 3 and 4 bytes add up to 7, and nothing is put into the list.
  uint64_t* total = &sum;
  FileInfoList none(kMemFileInfoList);
  EXPECT_TRUE(fs().Enumerate(folder_.Path("tree").c_str(), none, true, &total, kEnumSumSizes));
  EXPECT_EQ(sum, 7u);
  EXPECT_EQ(none.size(), 0u);

  EXPECT_FALSE(fs().Enumerate(folder_.Path("missing").c_str(), none, false, nullptr, 0));
}

TEST_F(DirectoriesTest, EnumerateFiltersSkipWhatTheyName) {
  for (const char* file : {"plain", ".dotfile", "notes~", "app.gen.csproj", "app.csproj", "DATA.TMP", "cvs.txt"})
    WriteTestFile(folder_.Path(file), "x");
  for (const char* dir : {"visible", ".git", "CVS", "x.tmp"}) MakeFolder(dir);
  WriteTestFile(folder_.Path("hiddenfile"), "x");
  // Hidden by its attribute alone, while ".dotfile" and ".git" have just their names to mark them,
  // so both ways of being hidden are covered.
  SetFileAttributesW(WidePath(folder_.Path("hiddenfile")).c_str(), FILE_ATTRIBUTE_HIDDEN);

  struct Case {
    uint32_t flags;
    std::set<std::string> expected;
  };
  // The near misses matter as much as the hits. Ignored names cover "app.gen.csproj" and "CVS" but
  // not "app.csproj" or "cvs.txt". The temporary-file filter takes "DATA.TMP" despite its capitals
  // yet leaves the folder "x.tmp". Skipping visible files keeps visible folders, which need their
  // own flag.
  const Case cases[] = {
      {0,
       {"plain", ".dotfile hidden", "notes~", "app.gen.csproj", "app.csproj", "DATA.TMP", "cvs.txt", "visible/",
        ".git/ hidden", "CVS/", "x.tmp/", "hiddenfile hidden"}},
      {kEnumSkipIgnoredNames,
       {"plain", "app.csproj", "DATA.TMP", "cvs.txt", "visible/", "x.tmp/", "hiddenfile hidden"}},
      {kEnumSkipTempFiles,
       {"plain", ".dotfile hidden", "notes~", "app.gen.csproj", "app.csproj", "cvs.txt", "visible/", ".git/ hidden",
        "CVS/", "x.tmp/", "hiddenfile hidden"}},
      {kEnumSkipHiddenFiles | kEnumSkipHiddenDirectories,
       {"plain", "notes~", "app.gen.csproj", "app.csproj", "DATA.TMP", "cvs.txt", "visible/", "CVS/", "x.tmp/"}},
      {kEnumSkipVisibleFiles, {".dotfile hidden", "visible/", ".git/ hidden", "CVS/", "x.tmp/", "hiddenfile hidden"}},
      {kEnumSkipVisibleDirectories | kEnumSkipVisibleFiles, {".dotfile hidden", ".git/ hidden", "hiddenfile hidden"}},
  };
  for (const Case& c : cases) {
    FileInfoList list(kMemFileInfoList);
    EXPECT_TRUE(fs().Enumerate(folder_.path().c_str(), list, false, nullptr, c.flags));
    EXPECT_EQ(Listed(list), c.expected) << "flags " << c.flags;
  }
}

TEST_F(DirectoriesTest, AtomicWriteKeepsThePreviousContentAsABackup) {
  FileEntry target = EntryFor("target");
  EXPECT_TRUE(fs().AtomicWrite(target, "first", 5));
  EXPECT_EQ(ReadTestFile(target.path), "first");
  // The first write has no earlier content to keep, so no backup may appear.
  EXPECT_FALSE(TestPathExists(folder_.Path("target.bak")));

  EXPECT_TRUE(fs().AtomicWrite(target, "second", 6));
  EXPECT_EQ(ReadTestFile(target.path), "second");
  EXPECT_EQ(ReadTestFile(folder_.Path("target.bak")), "first");
  EXPECT_EQ(TemporaryFilesLeft(), 0u);
}

TEST_F(DirectoriesTest, FailedAtomicWriteLeavesTheTargetAndNoTemporaryFile) {
  WriteTestFile(folder_.Path("target"), "kept");
  // A handle without sharing on the target stops it from being replaced, so the write fails while
  // the old content is still in place.
  HANDLE held = HoldExclusively("target");
  FileEntry target = EntryFor("target");
  EXPECT_FALSE(fs().AtomicWrite(target, "lost", 4));
  EXPECT_NE(target.error, kFileSystemErrorNone);
  CloseHandle(held);
  EXPECT_EQ(ReadTestFile(target.path), "kept");
  EXPECT_EQ(TemporaryFilesLeft(), 0u);

  FileEntry noParent;
  // A bare name without a folder part in front is refused.
  noParent.Set("target-without-folder");
  EXPECT_FALSE(fs().AtomicWrite(noParent, "x", 1));
}

// Installs a table of file-replace calls for one test.
class ScopedFileReplaceApi {
 public:
  // ReplaceFileReplaceApi hands back the table it displaced. Nested scopes have to end in reverse
  // order, so that each restores the table it found.
  explicit ScopedFileReplaceApi(const FileReplaceApi& api) : previous_(ReplaceFileReplaceApi(api)) {}
  ~ScopedFileReplaceApi() { ReplaceFileReplaceApi(previous_); }

 private:
  FileReplaceApi previous_;
};

// Content that may not have reached the disk, or a replacement that took
// the target away without putting the new file there: the target keeps its
// old content and no temporary file is left.
TEST_F(DirectoriesTest, AtomicWriteThatCannotFinishKeepsTheOldContent) {
  struct Case {
    const char* name;
    FileReplaceApi api;
  };
  // Each variant starts from the platform's table and changes one call, so the other steps of the
  // write run for real.
  FileReplaceApi failingFlush = PlatformFileReplaceApi();
  failingFlush.flush = [](HANDLE) -> BOOL {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  FileReplaceApi failingClose = PlatformFileReplaceApi();
  failingClose.close = [](HANDLE file) -> BOOL {
    // The handle is really closed before failure is reported; left open, it would leak and could
    // keep the temporary file from being deleted.
    CloseHandle(file);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  FileReplaceApi replacementNotMoved = PlatformFileReplaceApi();
  replacementNotMoved.replace = [](const wchar_t* target, const wchar_t*, const wchar_t* backup) -> BOOL {
    // Reproduces the ReplaceFileW failure in which the target has already been renamed to the
    // backup. To pass, the handler has to bring the backup back under the target's name, leaving
    // no "target.bak".
    MoveFileExW(target, backup, MOVEFILE_REPLACE_EXISTING);
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
  };
  const Case cases[] = {{"flush", failingFlush}, {"close", failingClose}, {"replacement", replacementNotMoved}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestFile(folder_.Path("target"), "kept");
    FileEntry target = EntryFor("target");
    ScopedFileReplaceApi api(c.api);
    EXPECT_FALSE(fs().AtomicWrite(target, "lost", 4));
    EXPECT_NE(target.error, kFileSystemErrorNone);
    EXPECT_EQ(ReadTestFile(target.path), "kept");
    EXPECT_FALSE(TestPathExists(folder_.Path("target.bak")));
    EXPECT_EQ(TemporaryFilesLeft(), 0u);
  }
}

// The temporary file of a target in a drive's root goes into that root,
// not into the working folder: "C:/x" and "/x" (the working drive's root).
TEST_F(DirectoriesTest, AtomicWriteOfARootLevelTargetWritesBesideIt) {
  // Static because the replace call receives three paths and the lambda captures nothing; this is
  // how the temporary file's path gets out to the checks.
  static std::wstring replacement;
  FileReplaceApi recording = PlatformFileReplaceApi();
  recording.replace = [](const wchar_t* target, const wchar_t* temp, const wchar_t* backup) -> BOOL {
    replacement = temp;
    return PlatformFileReplaceApi().replace(target, temp, backup);
  };
  // The working folder is this test's folder on C:, which is not the root.
  ASSERT_EQ(WidePath(folder_.path()).rfind(L"C:\\", 0), 0u);
  wchar_t saved[MAX_PATH];
  // The working folder belongs to the whole process, so it is saved here and put back at the end.
  // Making it the test's folder lets TemporaryFilesLeft notice a temporary file that landed there.
  GetCurrentDirectoryW(MAX_PATH, saved);
  SetCurrentDirectoryW(WidePath(folder_.path()).c_str());
  // These files lie in the drive's root, outside the test's own folder, so the process id keeps
  // simultaneous runs apart.
  const std::string name = "korvo-atomic-" + std::to_string(GetCurrentProcessId());
  for (const std::string& path : {"C:/" + name, "/" + name}) {
    SCOPED_TRACE(path);
    const std::string onDisk = "C:/" + name;
    WriteTestFile(onDisk, "old");
    FileEntry target;
    target.Set(path.c_str());
    replacement.clear();
    {
      ScopedFileReplaceApi api(recording);
      EXPECT_TRUE(fs().AtomicWrite(target, "new", 3));
    }
    EXPECT_EQ(ReadTestFile(onDisk), "new");
    // Index 3 is just past "C:\". In "C:\dir\tmp1.tmp" the search finds a backslash at 6, which
    // means a subfolder; in "C:\tmp1.tmp" it finds none.
    EXPECT_EQ(replacement.find(L'\\', 3), std::wstring::npos) << std::string(replacement.begin(), replacement.end());
    EXPECT_EQ(TemporaryFilesLeft(), 0u);
    DeleteFileW(WidePath(onDisk).c_str());
    DeleteFileW(WidePath(onDisk + ".bak").c_str());
  }
  SetCurrentDirectoryW(saved);
}

TEST_F(DirectoriesTest, CanonicalizeFoldsDotSegments) {
  FileEntry entry;
  // "." drops out and "b/.." cancels itself, which leaves "C:/a/c".
  entry.Set("C:/a/./b/../c");
  FileEntry result;
  EXPECT_TRUE(fs().Canonicalize(entry, result));
  EXPECT_STREQ(result.path, "C:/a/c");
  EXPECT_EQ(result.handler, entry.handler);
}

TEST_F(DirectoriesTest, BackingFileOfAnExistingFileIsTheFileItself) {
  WriteTestFile(folder_.Path("file"), "1234");
  FileEntry file = EntryFor("file");
  EngineString path(kMemGeneral);
  // Starts at 9 so that the 0 expected below can only come from the call.
  uint64_t offset = 9;
  uint64_t size = 0;
  EXPECT_TRUE(fs().GetBackingFile(file, path, &offset, &size));
  EXPECT_EQ(path, StringView(file.path));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 4u);
  FileEntry missing = EntryFor("missing");
  EXPECT_FALSE(fs().GetBackingFile(missing, path, &offset, &size));
}

TEST_F(DirectoriesTest, MoveToTrashOfAMissingPathReportsFalse) {
  FileEntry missing = EntryFor("missing");
  EXPECT_FALSE(fs().MoveToTrash(missing));
  EXPECT_TRUE(TestPathExists(folder_.path()));
}

// A listed path longer than a record holds is cut; here the cut leaves
// "<folder>/", the folder itself. A recursive delete or in-use check that
// acted on the cut path would walk the same folder again without end.
TEST_F(DirectoriesTest, ListedItemsWhosePathWasCutAreNeverActedOn) {
  std::string folder = folder_.path();
  // A single name may have at most 255 characters, so the length is built up from levels of 201
  // bytes, slash included. When the loop ends, at most 219 characters are left for the last name.
  while (folder.size() + 201 < kMaxEnginePathBytes - 20) {
    folder += "/" + std::string(200, 'd');
    CreateDirectoryW(WidePath(folder).c_str(), nullptr);
  }
  // One - 1 sets the wanted total length, the other accounts for the slash. The folder's own path
  // therefore still fits.
  folder += "/" + std::string(kMaxEnginePathBytes - 1 - folder.size() - 1, 'e');
  ASSERT_EQ(folder.size(), kMaxEnginePathBytes - 1);
  ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr));
  WriteTestFile(folder + "/x", "x");

  FileInfoList list(kMemFileInfoList);
  EXPECT_TRUE(fs().Enumerate(folder.c_str(), list, false, nullptr, 0));
  ASSERT_EQ(list.size(), 1u);
  // "/x" needs two bytes more than the folder's path, and the record has room for the slash alone.
  EXPECT_EQ(std::string(list[0].path), folder + "/");
  EXPECT_TRUE(list[0].flags & kFileInfoPathTruncated);

  FileEntry entry;
  entry.Set(folder);
  EXPECT_FALSE(fs().IsInUse(entry));
  EXPECT_FALSE(fs().Delete(entry, true));
  // The delete is refused as a whole and the file survives, since the path in the record no longer
  // names it.
  EXPECT_EQ(entry.error, kFileSystemErrorOther);
  EXPECT_EQ(ReadTestFile(folder + "/x"), "x");
}
