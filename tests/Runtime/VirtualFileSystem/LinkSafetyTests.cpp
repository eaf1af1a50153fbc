#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/FileInfoList.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "tests/support/EngineTestFolder.h"

// Runs on the tree that link_fixture.py builds on the Linux side (folder
// links can only be made there): tree/{a.txt, sub/b.txt, sub/link -> target,
// loop -> tree} beside target/inner/f.txt. The same script checks afterwards
// that the target survived the recursive delete.
TEST(LinkSafety, RecursiveOperationsNeverEnterAFolderLink) {
  const char* root = std::getenv("KORVO_LINK_FIXTURE");
  if (!root) GTEST_SKIP() << "runs from the link fixture's own ctest step";
  const std::string base = std::string("Z:") + root;
  const std::string tree = base + "/tree";

  FileEntry treeEntry;
  treeEntry.Set(tree);
  LocalFileSystemHandler& fs = *treeEntry.handler;
  ASSERT_TRUE(fs.IsDirectory(treeEntry));

  FileInfoList list(kMemFileInfoList);
  ASSERT_TRUE(fs.Enumerate(tree.c_str(), list, true, nullptr, 0));
  std::set<std::string> listed;
  for (uint64_t i = 0; i < list.size(); ++i)
    listed.insert(std::string(list[i].path).substr(tree.size() + 1) + (list[i].flags & kFileInfoDirectory ? "/" : ""));
  EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/link/", "loop/"}));

  HANDLE held =
      CreateFileW(WidePath(base + "/target/inner/f.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FileEntry target;
  target.Set(base + "/target");
  EXPECT_TRUE(fs.IsInUse(target));
  EXPECT_FALSE(fs.IsInUse(treeEntry));
  CloseHandle(held);

  // Wine cannot remove a Unix folder link at all, so these deletes end at
  // the first link they meet; what matters is that none went through one.
  FileEntry sub;
  sub.Set(tree + "/sub");
  fs.Delete(sub, true);
  EXPECT_EQ(ReadTestFile(base + "/target/inner/f.txt"), "target content");
  fs.Delete(treeEntry, true);
  EXPECT_EQ(ReadTestFile(base + "/target/inner/f.txt"), "target content");
}
