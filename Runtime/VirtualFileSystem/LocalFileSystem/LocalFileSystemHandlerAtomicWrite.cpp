#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileReplaceApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"

bool LocalFileSystemHandler::AtomicWrite(FileEntry& entry, const void* buffer, uint64_t size) {
  EngineString parent(kMemFileSystem);
  if (!GetParentDirectory(entry.path, parent)) return false;
  // "C:/x" and "/x" have the parent "C:" and "": a drive's or the working
  // folder's current folder, not the root beside the target.
  if (parent.empty() || parent[parent.size() - 1] == ':') parent.Append("/", 1);
  EngineWString target(kMemFileSystem);
  if (!EntryWidePath(entry, target)) return false;
  EngineWString folder(kMemFileSystem);
  ToWidePath(parent.c_str(), folder);
  wchar_t temp[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"tmp", 0, temp)) return Record(entry, false);
  if (AtomicWriteCore(entry, target.c_str(), temp, buffer, size)) return true;
  // Whatever failed, the target holds its old content (or nothing, when it
  // had none), and the new one is dropped.
  const DWORD error = GetLastError();
  DeleteFileW(temp);
  SetLastError(error);
  return false;
}

bool LocalFileSystemHandler::AtomicWriteCore(FileEntry& entry, const wchar_t* target, const wchar_t* temp,
                                             const void* buffer, uint64_t size) {
  const FileReplaceApi& api = CurrentFileReplaceApi();
  HANDLE handle = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Record(entry, false);
  // One call of at most 32 bits: a buffer of 4 GiB or more comes out short.
  DWORD written = 0;
  const bool complete = WriteFile(handle, buffer, static_cast<DWORD>(size), &written, nullptr) && written == size;
  // Content that may not have reached the disk is a failed write too.
  const bool flushed = complete && api.flush(handle);
  if (!flushed) {
    Record(entry, false);
    api.close(handle);
    return false;
  }
  if (!api.close(handle)) return Record(entry, false);

  if (CurrentFileAttributeApi().getAttributes(target) == INVALID_FILE_ATTRIBUTES) {
    if (MoveFileExW(temp, target, MOVEFILE_WRITE_THROUGH)) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return Record(entry, false);
  }
  EngineWString backup(target, kMemFileSystem);
  backup.Append(L".bak", 4);
  if (api.replace(target, temp, backup.c_str())) return Record(entry, true);
  Record(entry, false);
  // The target went to the backup but the new file could not take its
  // place: the old content goes back, so the target never holds nothing.
  if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    const DWORD error = GetLastError();
    MoveFileExW(backup.c_str(), target, MOVEFILE_WRITE_THROUGH);
    SetLastError(error);
  }
  return false;
}
