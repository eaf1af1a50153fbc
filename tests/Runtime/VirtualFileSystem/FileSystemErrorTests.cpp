/*
 * Table test for mapping Windows error codes to the engine's smaller set of file system errors.
 * Several codes share one error, such as 2 and 3 for a missing path, and codes such as 145 or 206
 * end as kFileSystemErrorOther.
 */
#include <gtest/gtest.h>

#include "Runtime/VirtualFileSystem/FileSystemError.h"

TEST(FileSystemError, WindowsCodesMapByTheTable) {
  struct Case {
    uint32_t windowsCode;
    FileSystemError expected;
  };
  const Case cases[] = {
      {0, kFileSystemErrorNone},          {2, kFileSystemErrorNotFound},
      {3, kFileSystemErrorNotFound},      {183, kFileSystemErrorAlreadyExists},
      {5, kFileSystemErrorAccessDenied},  {32, kFileSystemErrorAccessDenied},
      {33, kFileSystemErrorAccessDenied}, {17, kFileSystemErrorCrossDevice},
      {8, kFileSystemErrorOutOfMemory},   {50, kFileSystemErrorNotSupported},
      {145, kFileSystemErrorOther},       {1224, kFileSystemErrorOther},
      {1, kFileSystemErrorOther},         {206, kFileSystemErrorOther},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSystemErrorFromWin32(c.windowsCode), c.expected) << c.windowsCode;
}
