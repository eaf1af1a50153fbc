#pragma once

#include <cstdint>

// What a file-system operation leaves in its entry's `error` when it fails.
enum FileSystemError : uint32_t {
  kFileSystemErrorNone = 0,
  kFileSystemErrorNotFound = 2,
  kFileSystemErrorAlreadyExists = 7,
  kFileSystemErrorAccessDenied = 9,
  kFileSystemErrorCrossDevice = 10,
  kFileSystemErrorOutOfMemory = 12,
  kFileSystemErrorOther = 14,
  kFileSystemErrorNotSupported = 15,
};

// The error a Windows error code stands for; unlisted codes are "other".
FileSystemError FileSystemErrorFromWin32(uint32_t code);
