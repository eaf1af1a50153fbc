#include "PlatformDependent/Win/KorvoCrashHandler/Upload/InPlaceRewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileHandle.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

constexpr size_t kRoom = 16;

// A disk with room for kRoom bytes: a longer write stops there.
bool WriteIntoSmallDisk(void* file, const void* data, size_t size, size_t* written) {
  const bool fits = size <= kRoom;
  WriteAllBytes(file, data, std::min(size, kRoom), written);
  if (!fits) SetLastError(ERROR_DISK_FULL);
  return fits;
}

// A full disk: the restore fails as well, having changed nothing.
bool WriteIntoFullDisk(void*, const void*, size_t, size_t* written) {
  *written = 0;
  SetLastError(ERROR_DISK_FULL);
  return false;
}

TEST(RewriteInPlace, FileHoldsTheNewTextOrTheOriginalNeverACutOne) {
  struct Case {
    std::string original;
    std::string text;
    WriteBytesFunction write;
    bool rewritten;
    std::string onDisk;
    std::string output;
  };
  const std::string longText = "annotated text longer than the room";
  const Case cases[] = {
      {"original text", "shorter", WriteAllBytes, true, "shorter", ""},
      {"original text", longText, WriteAllBytes, true, longText, ""},
      {"original text", longText, WriteIntoSmallDisk, false, "original text",
       "PXM: Failed to rewrite \"f.pxm\" (error 112, 16 of 35 bytes written), original text restored\n"},
      {"original text", longText, WriteIntoFullDisk, false, "original text",
       "PXM: Failed to rewrite \"f.pxm\" (error 112, 0 of 35 bytes written), original text not restored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestFolder folder;
    const std::wstring path = folder.Child(L"f.pxm");
    WriteFileBytes(path, std::vector<uint8_t>(c.original.begin(), c.original.end()));
    {
      FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(file.valid());
      StdoutCapture capture;
      EXPECT_EQ(RewriteInPlace(file.get(), c.text, c.original, "f.pxm", c.write), c.rewritten);
      EXPECT_EQ(capture.Finish(), c.output);
    }
    EXPECT_EQ(ReadFileText(path), c.onDisk);
  }
}

}  // namespace
