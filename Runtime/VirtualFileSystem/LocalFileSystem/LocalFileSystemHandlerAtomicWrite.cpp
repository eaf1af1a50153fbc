#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"

bool LocalFileSystemHandler::AtomicWrite(FileEntry& entry, const void* buffer, uint64_t size) {
  EngineString parent(kMemFileSystem);
  if (!GetParentDirectory(entry.path, parent)) return false;
  EngineWString target(kMemFileSystem);
  if (!EntryWidePath(entry, target)) return false;
  EngineWString folder(kMemFileSystem);
  ToWidePath(parent.c_str(), folder);
  wchar_t temp[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"tmp", 0, temp)) return Record(entry, false);
  if (AtomicWriteCore(entry, target.c_str(), temp, buffer, size)) return true;
  // Once the platform reports that the replacement could not be moved, the
  // target is gone and the temporary file holds the only new copy.
  if (GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) DeleteFileW(temp);
  return false;
}

bool LocalFileSystemHandler::AtomicWriteCore(FileEntry& entry, const wchar_t* target, const wchar_t* temp,
                                             const void* buffer, uint64_t size) {
  HANDLE handle = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Record(entry, false);
  // One call of at most 32 bits: a buffer of 4 GiB or more comes out short.
  DWORD written = 0;
  if (!WriteFile(handle, buffer, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    Record(entry, false);
    CloseHandle(handle);
    return false;
  }
  FlushFileBuffers(handle);
  CloseHandle(handle);

  if (CurrentFileAttributeApi().getAttributes(target) == INVALID_FILE_ATTRIBUTES) {
    if (MoveFileExW(temp, target, MOVEFILE_WRITE_THROUGH)) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return Record(entry, false);
  }
  EngineWString backup(target, kMemFileSystem);
  backup.Append(L".bak", 4);
  return Record(entry, ReplaceFileW(target, temp, backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
}
