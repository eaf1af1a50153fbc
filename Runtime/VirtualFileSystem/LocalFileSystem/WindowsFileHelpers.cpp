/*
 * Small helpers for files named by wide paths, one measuring through an open handle and one
 * changing attributes.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystem/WindowsFileHelpers.h"

#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"

bool LinkTargetSize(const wchar_t* path, uint64_t* size) {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows the link to its target.
  HANDLE target =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end = {};
  // Moving zero bytes from the end yields the size as the new position.
  const BOOL ok = SetFilePointerEx(target, LARGE_INTEGER{}, &end, FILE_END);
  CloseHandle(target);
  if (!ok) return false;
  *size = static_cast<uint64_t>(end.QuadPart);
  return true;
}

void ClearReadOnly(const wchar_t* path) {
  const FileAttributeApi& api = CurrentFileAttributeApi();
  const DWORD attributes = api.getAttributes(path);
  // The failure value has all bits set and must not be written back as attributes.
  if (attributes != INVALID_FILE_ATTRIBUTES) api.setAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}
