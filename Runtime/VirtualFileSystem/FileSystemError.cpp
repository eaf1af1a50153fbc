/*
 * Folds Windows error codes into a smaller set of engine errors; several codes share one result,
 * so the exact code can't be recovered from it.
 */
#include "Runtime/VirtualFileSystem/FileSystemError.h"

#include <windows.h>

FileSystemError FileSystemErrorFromWin32(uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS:
      return kFileSystemErrorNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return kFileSystemErrorNotFound;
    case ERROR_ALREADY_EXISTS:
      return kFileSystemErrorAlreadyExists;
    // A file held open or locked elsewhere reports the same error as missing rights.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kFileSystemErrorAccessDenied;
    case ERROR_NOT_SAME_DEVICE:
      return kFileSystemErrorCrossDevice;
    case ERROR_NOT_ENOUGH_MEMORY:
      return kFileSystemErrorOutOfMemory;
    case ERROR_NOT_SUPPORTED:
      return kFileSystemErrorNotSupported;
    default:
      return kFileSystemErrorOther;
  }
}
