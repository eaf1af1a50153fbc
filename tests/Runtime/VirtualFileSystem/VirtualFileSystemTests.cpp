/*
 * Exercises creating, finding and deleting directories inside a test folder, and the mapping from
 * paths to their handler. The fixture puts a logging attribute setter in place before each test
 * and restores the earlier table afterwards, so a test can tell from the log which directories
 * were newly made. Tests that care about console output hold a PrintedLines object, which captures
 * text through the print hook while it lives. Both the log and the captured text are static state,
 * cleared on set-up or construction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Logging/Win32Error.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"
#include "tests/support/EngineTestFolder.h"

namespace {

// Collects what ConsolePrintf prints and keeps it off standard output.
class PrintedLines {
 public:
  // The old hook is saved in the initialiser, before the body installs Collect, so the destructor
  // can restore it.
  PrintedLines() : previous_(ConsolePrintHook) {
    text_.clear();
    ConsolePrintHook = Collect;
  }
  ~PrintedLines() { ConsolePrintHook = previous_; }
  const std::string& text() const { return text_; }

 private:
  // A static function cannot reach an object's members, which is why the text it gathers is static
  // too.
  static bool Collect(int32_t, const char* text, int32_t length) {
    text_.append(text, length);
    return false;
  }
  static std::string text_;
  ConsolePrintHookFunction previous_;
};
std::string PrintedLines::text_;

// Records the attributes written, which the platform here does not keep.
struct AttributeWrites {
  static std::vector<std::pair<std::wstring, DWORD>>& Log() {
    static std::vector<std::pair<std::wstring, DWORD>> log;
    return log;
  }
  // The entry is logged before the call goes on, so a write that fails is recorded as well.
  static BOOL Set(const wchar_t* path, DWORD attributes) {
    Log().emplace_back(path, attributes);
    return PlatformFileAttributeApi().setAttributes(path, attributes);
  }
};

class VirtualFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from the platform's table leaves its other entries unchanged; only setAttributes is
    // replaced.
    FileAttributeApi api = PlatformFileAttributeApi();
    api.setAttributes = AttributeWrites::Set;
    previous_ = ReplaceFileAttributeApi(api);
    AttributeWrites::Log().clear();
  }
  void TearDown() override { ReplaceFileAttributeApi(previous_); }

  EngineTestFolder folder_;
  FileAttributeApi previous_;
};

}  // namespace

TEST_F(VirtualFileSystemTest, CreateDirectoryRecursiveMakesEveryMissingLevelOnce) {
  const std::string chain = folder_.Path("A/B/C");
  PrintedLines printed;
  EXPECT_TRUE(CreateDirectoryRecursive(chain));
  EXPECT_TRUE(DirectoryExists(folder_.Path("A")));
  EXPECT_TRUE(DirectoryExists(folder_.Path("A/B")));
  EXPECT_TRUE(DirectoryExists(chain));
  // Three missing levels give three writes, outermost first: index 0 is A, index 2 is A/B/C. The
  // assertion stops the test before the indexing below if the count is wrong.
  ASSERT_EQ(AttributeWrites::Log().size(), 3u);
  EXPECT_EQ(AttributeWrites::Log()[0].first, WidePath(folder_.Path("A")));
  EXPECT_EQ(AttributeWrites::Log()[2].first, WidePath(chain));
  for (const auto& write : AttributeWrites::Log()) EXPECT_TRUE(write.second & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

  EXPECT_TRUE(CreateDirectoryRecursive(chain));
  EXPECT_EQ(AttributeWrites::Log().size(), 3u);
  EXPECT_EQ(printed.text(), "");
}

TEST_F(VirtualFileSystemTest, CreateDirectoryRecursiveTakesBackslashPaths) {
  std::string chain = folder_.Path("X/Y/Z");
  // This converts the folder's own prefix as well, so the path handed over has no forward slash
  // left.
  for (char& c : chain) {
    if (c == '/') c = '\\';
  }
  EXPECT_TRUE(CreateDirectoryRecursive(chain));
  EXPECT_TRUE(DirectoryExists(folder_.Path("X")));
  EXPECT_TRUE(DirectoryExists(folder_.Path("X/Y/Z")));
}

TEST_F(VirtualFileSystemTest, AFileInTheWayFailsWithoutAMessage) {
  WriteTestFile(folder_.Path("file"), "x");
  PrintedLines printed;
  EXPECT_FALSE(CreateDirectoryRecursive(folder_.Path("file/sub/dir")));
  EXPECT_FALSE(CreateDirectoryIfMissing(folder_.Path("file")));
  EXPECT_FALSE(TestPathExists(folder_.Path("file/sub")));
  EXPECT_EQ(printed.text(), "");
}

TEST_F(VirtualFileSystemTest, ARefusedCreationPrintsOneMessageAndCreatesNothingBelow) {
  const std::string refused = folder_.Path("bad<name");
  PrintedLines printed;
  EXPECT_FALSE(CreateDirectoryRecursive(refused + "/below"));
  const EngineString reason = Win32ErrorToString(ERROR_INVALID_NAME);
  // Comparing the whole text also proves that "below" was not tried, since a second failure
  // message would break the equality.
  EXPECT_EQ(printed.text(), "CreateDirectory '" + refused + "' failed: " + reason.c_str() + " (current dir: )\n");
  EXPECT_EQ(GetVirtualFileSystem()->localHandler()->GetLastError(), static_cast<uint32_t>(ERROR_INVALID_NAME));
}

TEST_F(VirtualFileSystemTest, FolderHelpersOnEmptyAndExistingPaths) {
  PrintedLines printed;
  EXPECT_TRUE(CreateDirectoryIfMissing(""));
  EXPECT_TRUE(CreateDirectoryIfMissing(folder_.path()));
  // Both calls above succeed without creating anything, hence no attribute write.
  EXPECT_TRUE(AttributeWrites::Log().empty());
  EXPECT_TRUE(DirectoryExists(folder_.path()));
  WriteTestFile(folder_.Path("file"), "x");
  EXPECT_FALSE(DirectoryExists(folder_.Path("file")));
  EXPECT_FALSE(DirectoryExists(folder_.Path("missing")));

  CreateDirectoryRecursive(folder_.Path("tree/sub"));
  WriteTestFile(folder_.Path("tree/sub/f"), "x");
  EXPECT_TRUE(DeleteRecursive(folder_.Path("tree")));
  EXPECT_FALSE(TestPathExists(folder_.Path("tree")));
  EXPECT_EQ(printed.text(), "");
}

TEST_F(VirtualFileSystemTest, EveryPathIsServedByTheOneLocalHandler) {
  VirtualFileSystem* fileSystem = GetVirtualFileSystem();
  EXPECT_EQ(fileSystem, GetVirtualFileSystem());
  LocalFileSystemHandler* local = fileSystem->localHandler();
  // Without this check a null handler would equal the null results below and the loop would pass.
  ASSERT_NE(local, nullptr);
  for (const char* path : {"C:/x", "relative", "\\\\server\\share", ""})
    EXPECT_EQ(fileSystem->HandlerForPath(path), local);
}
