/*
 * Tests how the local file system handler reads and changes attributes, sizes, times and the
 * in-use state of files. The attribute calls go through a replaceable set of functions, and the
 * fixture installs fakes that answer from two maps for the paths a test has entered there. Real
 * files in a test folder supply the rest, so one path can have a real size and a faked attribute.
 * The maps and the installed functions outlive a single test, which is why the fixture puts both
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "tests/support/EngineTestFolder.h"

namespace {

// Stands in for the platform's attribute store on the paths a test names:
// Wine keeps no temporary or not-content-indexed bit and reports no reparse
// tag. Other paths go to the platform.
struct FakeAttributes {
  // The fakes are static functions without an object to hold state, so they share these maps,
  // which keep their content until TearDown clears them.
  static std::map<std::wstring, DWORD>& Attributes() {
    static std::map<std::wstring, DWORD> attributes;
    return attributes;
  }
  static std::map<std::wstring, uint32_t>& Tags() {
    static std::map<std::wstring, uint32_t> tags;
    return tags;
  }

  // The lookup needs the exact wide string the handler passes, so tests build their keys with
  // WidePath. Any other spelling goes to the platform.
  static DWORD Get(const wchar_t* path) {
    auto found = Attributes().find(path);
    return found != Attributes().end() ? found->second : PlatformFileAttributeApi().getAttributes(path);
  }
  // Only a path already in the map is faked; setting attributes on another path changes the real
  // file and adds no entry.
  static BOOL Set(const wchar_t* path, DWORD attributes) {
    auto found = Attributes().find(path);
    if (found == Attributes().end()) return PlatformFileAttributeApi().setAttributes(path, attributes);
    found->second = attributes;
    return TRUE;
  }
  // The platform is asked first because size and times stay real and only the attributes are
  // replaced. A path in the map therefore still has to exist on disk.
  static BOOL GetEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    if (!PlatformFileAttributeApi().getAttributesEx(path, data)) return FALSE;
    auto found = Attributes().find(path);
    if (found != Attributes().end()) data->dwFileAttributes = found->second;
    return TRUE;
  }
  static uint32_t Tag(const wchar_t* path) {
    auto found = Tags().find(path);
    return found != Tags().end() ? found->second : PlatformFileAttributeApi().getReparseTag(path);
  }
};

class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ =
        ReplaceFileAttributeApi({FakeAttributes::Get, FakeAttributes::Set, FakeAttributes::GetEx, FakeAttributes::Tag});
  }
  // Members are destroyed after TearDown, so the previous functions are back in place before
  // folder_ goes away.
  void TearDown() override {
    ReplaceFileAttributeApi(previous_);
    FakeAttributes::Attributes().clear();
    FakeAttributes::Tags().clear();
  }

  FileEntry EntryFor(const std::string& name) {
    FileEntry entry;
    entry.Set(folder_.Path(name));
    return entry;
  }

  EngineTestFolder folder_;
  FileAttributeApi previous_;
};

constexpr uint32_t kSymlinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
// The two results differ only in 0x100, the bit that is added when the caller asks for the size.
constexpr uint32_t kStatFilledWithoutSize = 0x2F4;
constexpr uint32_t kStatFilledWithSize = 0x3F4;

}  // namespace

TEST_F(AttributesTest, StatFillsFlagsTimeAndSize) {
  WriteTestFile(folder_.Path("file"), "12345");
  FileEntry file = EntryFor("file");
  LocalFileSystemHandler& fs = *file.handler;
  FileInfo info = {};
  // Preset bits show that Stat changes only the flags it reports and keeps the others, both here
  // and after the file becomes read-only.
  info.flags = 0xF0;
  EXPECT_EQ(fs.Stat(file, info, kStatExists), kStatFilledWithoutSize);
  EXPECT_EQ(info.flags, 0xF0);
  EXPECT_EQ(info.size, 0u);
  EXPECT_NE(info.modificationTime, 0u);
  EXPECT_EQ(info.modificationTime, fs.GetModificationTime(file));
  EXPECT_EQ(fs.Stat(file, info, kStatExists | kStatSize), kStatFilledWithSize);
  EXPECT_EQ(info.size, 5u);

  ASSERT_TRUE(fs.SetReadOnly(file, true));
  EXPECT_TRUE(fs.IsReadOnly(file));
  fs.Stat(file, info, kStatExists);
  EXPECT_EQ(info.flags, 0xF0 | kFileInfoReadOnly);
  ASSERT_TRUE(fs.SetReadOnly(file, false));
  EXPECT_FALSE(fs.IsReadOnly(file));

  FileEntry self;
  self.Set(folder_.path());
  info = {};
  EXPECT_EQ(fs.Stat(self, info, kStatExists | kStatIsDirectory), kStatFilledWithoutSize);
  EXPECT_EQ(info.flags, kFileInfoDirectory);
  EXPECT_TRUE(fs.IsDirectory(self));
  EXPECT_FALSE(fs.IsFile(self));
  EXPECT_TRUE(fs.IsFile(file));

  FileEntry missing = EntryFor("missing");
  info = {};
  // A failed Stat returns 0 and leaves the record as it was, so the 42 must survive.
  info.size = 42;
  EXPECT_EQ(fs.Stat(missing, info, kStatExists | kStatSize), 0u);
  EXPECT_EQ(info.size, 42u);
  EXPECT_EQ(missing.error, kFileSystemErrorNotFound);
  EXPECT_FALSE(fs.Exists(missing));
  EXPECT_EQ(fs.GetModificationTime(missing), 0u);
}

TEST_F(AttributesTest, HiddenFilesAreSeenThroughTheirAttribute) {
  FileEntry entry = EntryFor("hidden");
  LocalFileSystemHandler& fs = *entry.handler;
  ASSERT_TRUE(fs.Open(entry, kFileModeWrite, 0, kFileFlagHidden));
  fs.Close(entry);
  EXPECT_TRUE(fs.IsHidden(entry));
  FileInfo info = {};
  fs.Stat(entry, info, kStatExists);
  EXPECT_EQ(info.flags, kFileInfoHidden);
  // The flag is named in the mask but missing from the values, which clears it.
  EXPECT_TRUE(fs.SetAttributeFlags(entry, kFileAttributeHidden, 0));
  EXPECT_FALSE(fs.IsHidden(entry));
}

// A symbolic link's size is its target's; the link's own attribute data
// says nothing about it.
TEST_F(AttributesTest, SymbolicLinksAreReparsePointsWithANameSurrogateTag) {
  WriteTestFile(folder_.Path("link"), "target-bytes");
  FileEntry link = EntryFor("link");
  LocalFileSystemHandler& fs = *link.handler;
  const std::wstring wide = WidePath(link.path);
  EXPECT_FALSE(fs.IsSymlink(link));

  FakeAttributes::Attributes()[wide] = FILE_ATTRIBUTE_REPARSE_POINT;
  // The reparse attribute alone does not make a link. The tag must also have the name surrogate
  // bit 0x20000000, which 0xA000000C contains and 0x80000000 does not.
  FakeAttributes::Tags()[wide] = 0x80000000;  // a reparse point that names nothing
  EXPECT_FALSE(fs.IsSymlink(link));

  FakeAttributes::Tags()[wide] = kSymlinkTag;
  EXPECT_TRUE(fs.IsSymlink(link));
  FileInfo info = {};
  // The path is still a real file of 12 bytes, so opening it works like following the link to its
  // target.
  EXPECT_EQ(fs.Stat(link, info, kStatExists | kStatSize), kStatFilledWithSize);
  EXPECT_EQ(info.flags, kFileInfoSymlink);
  EXPECT_EQ(info.size, 12u);
  EXPECT_EQ(fs.GetSize(link), 12u);

  // Sharing nothing makes every further open fail. Stat still reports the size as filled, but it
  // is 0 and the entry's error is set, so only the error tells a blocked target from an empty one.
  HANDLE exclusive = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(fs.Stat(link, info, kStatExists | kStatSize), kStatFilledWithSize);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(link.error, kFileSystemErrorAccessDenied);
  EXPECT_EQ(fs.GetSize(link), 0u);
  CloseHandle(exclusive);
}

TEST_F(AttributesTest, SetAttributeFlagsChangesOnlyTheMaskedBits) {
  WriteTestFile(folder_.Path("file"), "x");
  CreateDirectoryW(WidePath(folder_.Path("dir")).c_str(), nullptr);
  FileEntry file = EntryFor("file");
  FileEntry dir = EntryFor("dir");
  LocalFileSystemHandler& fs = *file.handler;
  std::map<std::wstring, DWORD>& stored = FakeAttributes::Attributes();
  const std::wstring fileKey = WidePath(file.path);
  const std::wstring dirKey = WidePath(dir.path);
  stored[fileKey] = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
  stored[dirKey] = FILE_ATTRIBUTE_DIRECTORY;

  // The archive and hidden bits are not in the mask and stay. The extra 0x80 in the values is not
  // a flag the handler passes on, so it must not appear in the stored attributes.
  EXPECT_TRUE(fs.SetAttributeFlags(file, kFileAttributeTemporary | kFileAttributeNotContentIndexed,
                                   kFileAttributeTemporary | kFileAttributeNotContentIndexed | 0x80));
  EXPECT_EQ(stored[fileKey], static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  // Both masked flags have no value and are cleared, while the not-content-indexed bit is outside
  // the mask and stays.
  EXPECT_TRUE(fs.SetAttributeFlags(file, kFileAttributeHidden | kFileAttributeTemporary, 0));
  EXPECT_EQ(stored[fileKey], static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  // A value outside the mask is set as well.
  EXPECT_TRUE(fs.SetAttributeFlags(file, 0, kFileAttributeHidden));
  EXPECT_EQ(stored[fileKey],
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_HIDDEN));

  // Folders never take the temporary attribute.
  EXPECT_TRUE(fs.SetAttributeFlags(dir, kFileAttributeTemporary, kFileAttributeTemporary));
  // The call above still reports success; the temporary flag is dropped without an error.
  EXPECT_EQ(stored[dirKey], static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FileEntry missing = EntryFor("missing");
  EXPECT_FALSE(fs.SetAttributeFlags(missing, kFileAttributeNotContentIndexed, kFileAttributeNotContentIndexed));
}

TEST_F(AttributesTest, TouchAndSetTimeMoveTheModificationTime) {
  WriteTestFile(folder_.Path("file"), "x");
  FileEntry file = EntryFor("file");
  LocalFileSystemHandler& fs = *file.handler;
  // 2001-01-01 00:00 UTC in ticks since 0001-01-01.
  uint64_t ticks = 631139040000000000ull;
  // The number is 730485 days of 864000000000 ticks, 100 ns each, so there is no fraction of a
  // second that the file system could round.
  EXPECT_TRUE(fs.SetTime(file, &ticks));
  EXPECT_EQ(fs.GetModificationTime(file), ticks);
  // With the file dated back to 2001, the new time is clearly later however coarse the clock is.
  EXPECT_TRUE(fs.Touch(file));
  EXPECT_GT(fs.GetModificationTime(file), ticks);

  FileEntry missing = EntryFor("missing");
  // Touching a missing file fails and does not create it.
  EXPECT_FALSE(fs.Touch(missing));
  EXPECT_EQ(missing.error, kFileSystemErrorNotFound);
}

TEST_F(AttributesTest, InUseMeansHeldOpenWithoutSharing) {
  CreateDirectoryW(WidePath(folder_.Path("dir")).c_str(), nullptr);
  CreateDirectoryW(WidePath(folder_.Path("dir/sub")).c_str(), nullptr);
  WriteTestFile(folder_.Path("dir/sub/held"), "x");
  WriteTestFile(folder_.Path("readonly"), "x");
  FileEntry dir = EntryFor("dir");
  FileEntry held = EntryFor("dir/sub/held");
  FileEntry readOnly = EntryFor("readonly");
  FileEntry missing = EntryFor("missing");
  LocalFileSystemHandler& fs = *dir.handler;
  // A read-only file refuses to be opened for writing, and IsInUse must not mistake that for a
  // file held by someone else.
  fs.SetReadOnly(readOnly, true);

  EXPECT_FALSE(fs.IsInUse(dir));
  EXPECT_FALSE(fs.IsInUse(held));
  EXPECT_FALSE(fs.IsInUse(readOnly));
  EXPECT_FALSE(fs.IsInUse(missing));
  // Asking about a missing file must not create it as a side effect.
  EXPECT_FALSE(TestPathExists(missing.path));

  HANDLE handle = CreateFileW(WidePath(held.path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(fs.IsInUse(held));
  // The held file lies two levels down, so a folder counts as in use when anything below it is
  // held, not just its direct children.
  EXPECT_TRUE(fs.IsInUse(dir));
  CloseHandle(handle);
  fs.SetReadOnly(readOnly, false);
}
