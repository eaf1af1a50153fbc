/*
 * Pins down the text rules for paths: where a parent or file name is cut, what counts as absolute,
 * which slashes come out and when a wide path gets the long-path prefix. Tables of inputs go
 * through Local(), the handler of the process-wide file system, or the free path functions, and
 * the strings are compared, so none of the named files has to exist. The ResolvePath test needs
 * the engine's current directory to be empty, so other tests must leave it that way.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/VirtualFileSystem/EnginePath.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {

LocalFileSystemHandler& Local() { return *GetVirtualFileSystem()->localHandler(); }

std::wstring ToWide(const std::string& path) {
  EngineWString wide(kMemFileSystem);
  Local().ToWidePath(path.c_str(), wide);
  return std::wstring(wide.c_str(), wide.size());
}

}  // namespace

TEST(LocalFileSystemPaths, GetParentDirectoryCutsAtTheLastSeparator) {
  struct Case {
    const char* path;
    bool found;
    const char* parent;
  };
  // When no parent is found the output must keep its old text, hence the "unchanged" start value.
  // Trailing separators do not count: "a/b//" gives "a", and "C:/" has no parent. "/a" does have
  // one, the empty string.
  const Case cases[] = {
      {"C:/", false, "unchanged"}, {"/a", true, ""},         {"a/b//", true, "a"},     {"a\\b\\c", true, "a/b"},
      {"abc", false, "unchanged"}, {"C:/x/y", true, "C:/x"}, {"", false, "unchanged"},
  };
  for (const Case& c : cases) {
    EngineString parent("unchanged", kMemGeneral);
    EXPECT_EQ(Local().GetParentDirectory(c.path, parent), c.found) << c.path;
    EXPECT_EQ(parent, StringView(c.parent)) << c.path;
  }
}

TEST(LocalFileSystemPaths, GetFileNamePointsIntoThePath) {
  // A backslash separates only in a path without forward slashes: "a\b" gives "b", but "a/b\c"
  // gives "b\c".
  const char* paths[] = {"a/b/c.txt", "a\\b", "c.txt", "a/b\\c", "dir/"};
  const char* names[] = {"c.txt", "b", "c.txt", "b\\c", ""};
  for (int i = 0; i < 5; ++i) {
    const char* name = Local().GetFileName(paths[i]);
    EXPECT_STREQ(name, names[i]);
    EXPECT_GE(name, paths[i]);
  }
}

TEST(LocalFileSystemPaths, AbsolutePathsHaveADriveOrARoot) {
  struct Case {
    const char* path;
    bool absolute;
  };
  // A lone "/" is not absolute, though "/x" is. A letter and a colon are enough, so "C:x" counts
  // too, although Windows reads it as relative to that drive's current directory.
  const Case cases[] = {{"/", false}, {"C", false},  {"", false},    {"C:", true},      {"C:x", true},
                        {"/x", true}, {"\\x", true}, {"x/y", false}, {"\\\\s\\x", true}};
  for (const Case& c : cases) EXPECT_EQ(Local().IsAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(LocalFileSystemPaths, ResolvePathLeavesPathsAsTheyAreWithoutACurrentDirectory) {
  VirtualFileSystem* fileSystem = GetVirtualFileSystem();
  for (const char* path : {"/x", "C:x", "x/y", "C:/a/b"}) {
    EXPECT_EQ(fileSystem->ResolvePath(path), StringView(path));
    EXPECT_EQ(Local().ToAbsolutePath(path), StringView(path));
  }
  EXPECT_TRUE(Local().AcceptsPath("anything"));
  EXPECT_TRUE(Local().ResolvesPaths("anything"));
  EXPECT_STREQ(Local().GetName(), "Local");
}

TEST(LocalFileSystemPaths, ToEnginePathKeepsUncHeads) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // Two leading backslashes and the one between server and share are kept; only separators after
  // the share are turned. A single leading backslash is no such head and becomes "/".
  const Case cases[] = {{"C:\\a\\b", "C:/a/b"},
                        {"\\\\server\\share\\dir", "\\\\server\\share/dir"},
                        {"\\\\server", "\\\\server"},
                        {"\\", "/"}};
  for (const Case& c : cases) {
    EngineString path(c.given, kMemGeneral);
    ToEnginePath(path);
    EXPECT_EQ(path, StringView(c.expected));
  }
  // The plain copy makes no exception for network paths.
  EXPECT_EQ(CopyWithForwardSlashes("\\\\server\\share\\dir"), StringView("//server/share/dir"));
}

TEST(LocalFileSystemPaths, ToWidePathUsesBackslashesAndAddsTheLongPrefixFrom248Bytes) {
  EXPECT_EQ(ToWide("C:/dir/file.txt"), L"C:\\dir\\file.txt");
  EXPECT_EQ(ToWide(""), L"");

  const std::string head = "C:/long/";
  // The head has 8 bytes, so 239 letters make 247, the longest path left without the prefix. One
  // letter more makes 248 and brings it.
  const std::string short247 = head + std::string(247 - head.size(), 'a');
  const std::string long248 = head + std::string(248 - head.size(), 'a');
  EXPECT_EQ(ToWide(short247), L"C:\\long\\" + std::wstring(247 - head.size(), L'a'));
  EXPECT_EQ(ToWide(long248), L"\\\\?\\C:\\long\\" + std::wstring(248 - head.size(), L'a'));
}

TEST(LocalFileSystemPaths, LongPrefixIsBuiltFromTheFullPath) {
  const std::string name(300, 'n');
  // Relative parts are resolved before the prefix, which allows none.
  EXPECT_EQ(ToWide("C:/x/../y/" + name), L"\\\\?\\C:\\y\\" + std::wstring(300, L'n'));

  wchar_t current[MAX_PATH];
  // A relative long path is completed with the working directory of the process.
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring expected = L"\\\\?\\" + std::wstring(current, length);
  // A drive root already ends in a backslash; other directories do not.
  if (expected.back() != L'\\') expected += L'\\';
  EXPECT_EQ(ToWide("rel/" + name), expected + L"rel\\" + std::wstring(300, L'n'));

  // For a network path the prefix with UNC takes the place of the two leading backslashes.
  EXPECT_EQ(ToWide("\\\\server\\share/" + name), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'n'));
  // A path that already carries the prefix must not get a second one.
  const std::wstring prefixed = L"\\\\?\\C:\\" + std::wstring(300, L'n');
  EXPECT_EQ(ToWide("\\\\?\\C:\\" + name), prefixed);
}
