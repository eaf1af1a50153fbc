/*
 * Sends attribute and reparse-tag calls through one process-wide table that starts out with the
 * Windows functions. The table is swapped as a whole by plain assignment, without a lock, so a
 * swap must not overlap with calls from other threads.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"

namespace {

DWORD PlatformGetAttributes(const wchar_t* path) { return GetFileAttributesW(path); }

BOOL PlatformSetAttributes(const wchar_t* path, DWORD attributes) { return SetFileAttributesW(path, attributes); }

BOOL PlatformGetAttributesEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(path, GetFileExInfoStandard, data);
}

uint32_t PlatformGetReparseTag(const wchar_t* path) {
  // Backup semantics are needed to open a folder, and the reparse flag opens the link instead of
  // following it. Full sharing lets the open succeed beside other users that permit it.
  HANDLE handle =
      CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  FILE_ATTRIBUTE_TAG_INFO info = {};
  const BOOL ok = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info));
  CloseHandle(handle);
  // The tag has meaning only when the attribute is set; a failed query also yields 0.
  return ok && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
}

constexpr FileAttributeApi kPlatformApi = {PlatformGetAttributes, PlatformSetAttributes, PlatformGetAttributesEx,
                                           PlatformGetReparseTag};

FileAttributeApi& Installed() {
  static FileAttributeApi api = kPlatformApi;
  return api;
}

}  // namespace

const FileAttributeApi& CurrentFileAttributeApi() { return Installed(); }

const FileAttributeApi& PlatformFileAttributeApi() { return kPlatformApi; }

FileAttributeApi ReplaceFileAttributeApi(const FileAttributeApi& api) {
  FileAttributeApi previous = Installed();
  Installed() = api;
  return previous;
}

uint32_t GetReparseTag(const wchar_t* path) { return Installed().getReparseTag(path); }
