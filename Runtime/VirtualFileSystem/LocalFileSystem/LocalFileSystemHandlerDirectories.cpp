/*
 * Creates, deletes, moves, copies and lists items on the local disk. Deleting and moving run
 * through RetryOnAccessDenied, which repeats a small attempt function while access is denied;
 * creating and copying are tried once. Recursive deletion and listing both rest on EnumerateCore,
 * which turns search results into FileInfo records or adds up file sizes. Folder links are treated
 * as items of their own and are not followed.
 */
#include <cstring>

#include "PlatformDependent/Win/Modules/NativeKernel/Threads/PlatformThread.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/Strings/StringOperations.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/WindowsFileHelpers.h"

namespace {

// With every attempt denied, a delete sleeps five times, 0.05 seconds in all, and a move twice as
// long because it pauses after each path.
constexpr int kRetryAttempts = 5;
constexpr double kRetryPauseSeconds = 0.01;

// Names that tools and version control leave beside the real content.
bool IsIgnoredName(StringView name) {
  // Matches ".git", "CVS" and "notes.txt~", for example. The empty test has to come before
  // name[0].
  return (!name.empty() && name[0] == '.') || name.CompareNoCase("cvs") == 0 || EndsWith(name, "~") ||
         EndsWith(name, ".gen.csproj");
}

// Each item is tested against just one of the four visibility flags, chosen by its kind and
// whether it is hidden. Zero flags keep everything, and a folder named "x.tmp" is not a temp file.
bool IsSkipped(StringView name, bool folder, bool hidden, uint32_t flags) {
  if (flags == 0) return false;
  if (folder ? (flags & (hidden ? kEnumSkipHiddenDirectories : kEnumSkipVisibleDirectories))
             : (flags & (hidden ? kEnumSkipHiddenFiles : kEnumSkipVisibleFiles)))
    return true;
  if ((flags & kEnumSkipIgnoredNames) && IsIgnoredName(name)) return true;
  return (flags & kEnumSkipTempFiles) && !folder && EndsWithNoCase(name, ".tmp");
}

void FillRecord(FileInfo& info, StringView path, const WIN32_FIND_DATAW& data, uint8_t flags) {
  size_t length = path.length();
  // The limit counts bytes, so a cut may fall inside a UTF-8 character. The terminator goes to
  // index length, so info.path needs room for kMaxEnginePathBytes + 1 bytes.
  if (length > kMaxEnginePathBytes) {
    length = kMaxEnginePathBytes;
    flags |= kFileInfoPathTruncated;
  }
  std::memcpy(info.path, path.data(), length);
  info.path[length] = '\0';
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.flags = flags;
  info.modificationTime = FileTimeToEngineTicks(data.ftLastWriteTime);
}

// These three share one signature so that RetryOnAccessDenied can take any of them; the deleting
// ones ignore the second path.
BOOL DeleteFileAttempt(const wchar_t* path, const wchar_t*) { return DeleteFileW(path); }
BOOL RemoveDirectoryAttempt(const wchar_t* path, const wchar_t*) { return RemoveDirectoryW(path); }
// Replaces an existing target file. Without MOVEFILE_COPY_ALLOWED, a file is not moved to another
// volume.
BOOL MoveAttempt(const wchar_t* from, const wchar_t* to) { return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING); }

}  // namespace

bool LocalFileSystemHandler::CreateFile(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  // CREATE_NEW fails when the file exists, so present content is never emptied here.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// Creates the last level only: a missing parent or an existing folder is a failure.
bool LocalFileSystemHandler::CreateDirectory(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  return EntryWidePath(entry, path) && Record(entry, CreateDirectoryW(path.c_str(), nullptr));
}

// Up to kRetryAttempts tries; only access errors (which include sharing and
// lock violations) are tried again, after the read-only attribute of both
// paths is cleared and a short pause. The last attempt's error stays.
bool LocalFileSystemHandler::RetryOnAccessDenied(FileEntry& entry, FileEntry* other,
                                                 BOOL (*attempt)(const wchar_t*, const wchar_t*), const wchar_t* from,
                                                 const wchar_t* to) {
  for (int i = 0; i < kRetryAttempts; ++i) {
    const bool ok = attempt(from, to);
    Record(entry, ok);
    // Both entries of a move carry the same error, so the caller may look at either.
    if (other) other->error = entry.error;
    if (ok) return true;
    if (entry.error != kFileSystemErrorAccessDenied) return false;
    ClearReadOnly(from);
    PlatformThread::Sleep(kRetryPauseSeconds);
    // The second path is null for deletes, so it may be used only when there is a second entry.
    if (other) {
      ClearReadOnly(to);
      PlatformThread::Sleep(kRetryPauseSeconds);
    }
  }
  return false;
}

bool LocalFileSystemHandler::Delete(FileEntry& entry, bool recursive) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  const bool folder = CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data) &&
                      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // A missing path also lands here, and the failed DeleteFileW supplies the error.
  if (!folder) return RetryOnAccessDenied(entry, nullptr, DeleteFileAttempt, path.c_str(), nullptr);

  // A folder link or junction is removed as itself; what it points to is
  // not part of this tree.
  if (recursive && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // RemoveDirectoryW takes only empty folders, so the children go first, listed with flags 0 to
    // include hidden and ignored ones. The search is closed before the first deletion, as an open
    // one could block removing the folder.
    FileInfoList list(kMemFileInfoList);
    Enumerate(entry.path, list, false, nullptr, 0);
    for (uint64_t i = 0; i < list.size(); ++i) {
      FileEntry item;
      item.Set(list[i].path);
      if (list[i].flags & kFileInfoPathTruncated) item.pathTooLong = true;
      if (!item.handler || !item.handler->Delete(item, true)) {
        // The child's error becomes the folder's. Children deleted before the failure stay
        // deleted.
        entry.error = item.error;
        return false;
      }
    }
  }
  return RetryOnAccessDenied(entry, nullptr, RemoveDirectoryAttempt, path.c_str(), nullptr);
}

bool LocalFileSystemHandler::Move(FileEntry& from, FileEntry& to) {
  EngineWString fromPath(kMemFileSystem);
  EngineWString toPath(kMemFileSystem);
  if (!EntryWidePath(from, fromPath)) {
    to.error = from.error;
    return false;
  }
  if (!EntryWidePath(to, toPath)) {
    from.error = to.error;
    return false;
  }
  return RetryOnAccessDenied(from, &to, MoveAttempt, fromPath.c_str(), toPath.c_str());
}

// TRUE makes CopyFileW fail when the target exists, so unlike Move this does not replace a file.
bool LocalFileSystemHandler::Copy(FileEntry& from, FileEntry& to) {
  EngineWString fromPath(kMemFileSystem);
  EngineWString toPath(kMemFileSystem);
  return EntryWidePath(from, fromPath) && EntryWidePath(to, toPath) &&
         CopyFileW(fromPath.c_str(), toPath.c_str(), TRUE);
}

// A local file is its own backing file: the path is the entry's, the offset 0 and the size the
// whole file. entry.handler must already be set.
bool LocalFileSystemHandler::GetBackingFile(FileEntry& entry, EngineString& path, uint64_t* offset, uint64_t* size) {
  if (!Exists(entry)) return false;
  path.Assign(entry.path, std::strlen(entry.path));
  *offset = 0;
  *size = entry.handler->GetSize(entry);
  return true;
}

bool LocalFileSystemHandler::MoveToTrash(FileEntry& entry) {
  Delete(entry, true);
  return true;
}

bool LocalFileSystemHandler::Canonicalize(FileEntry& entry, FileEntry&) {
  entry.error = kFileSystemErrorNotSupported;
  return false;
}

bool LocalFileSystemHandler::Enumerate(const char* path, FileInfoList& list, bool recursive, uint64_t* const* total,
                                       uint32_t flags) {
  return EnumerateCore(path, list, recursive, total, flags);
}

bool LocalFileSystemHandler::EnumerateCore(StringView path, FileInfoList& list, bool recursive, uint64_t* const* total,
                                           uint32_t flags) {
  const bool endsWithSlash = !path.empty() && path[path.length() - 1] == '/';
  EngineString prefix(path, kMemFileSystem);
  if (!endsWithSlash) prefix.PushBack('/');
  const EngineString pattern = prefix + "*";
  EngineWString widePattern(kMemFileSystem);
  ToWidePath(pattern.c_str(), widePattern);

  WIN32_FIND_DATAW data;
  // FindExInfoBasic leaves out the short 8.3 names, which are not needed here. A system that does
  // not know this level reports an invalid parameter and gets the plain search.
  HANDLE search = FindFirstFileExW(widePattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER)
    search = FindFirstFileW(widePattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;

  bool ok = true;
  EngineString name(kMemFileSystem);
  do {
    ConvertWideToMultiByte(data.cFileName, name, CP_UTF8);
    const DWORD attributes = data.dwFileAttributes;
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances.
    // Entering "." would recurse without end.
    if (folder && (name == StringView(".") || name == StringView(".."))) continue;
    // A leading dot counts as hidden here even without the attribute, whereas IsHidden and Stat
    // look at the attribute alone.
    const bool hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) || (!name.empty() && name[0] == '.');
    const bool reparsePoint = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // Skipping a folder also skips everything below it, since the recursion comes later in the
    // loop.
    if (IsSkipped(name, folder, hidden, flags)) continue;

    const EngineString itemPath = prefix + name.view();
    if (flags & kEnumSumSizes) {
      // Summing leaves the list untouched, and the recursion adds to the same total.
      if (!folder && total && *total) **total += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } else {
      uint8_t recordFlags = 0;
      if (folder) recordFlags |= kFileInfoDirectory;
      // dwReserved0 holds the reparse tag only for reparse points, so the attribute is tested
      // first.
      if (reparsePoint && (data.dwReserved0 & kReparseTagNameSurrogate)) recordFlags |= kFileInfoSymlink;
      if (hidden) recordFlags |= kFileInfoHidden;
      if (attributes & FILE_ATTRIBUTE_READONLY) recordFlags |= kFileInfoReadOnly;
      // The record is added before the recursion, so a folder stands ahead of its contents in the
      // list.
      FillRecord(list.Append(), itemPath, data, recordFlags);
    }
    // A folder link is listed but never entered: its target lies outside
    // this tree, and a link to an ancestor would never end.
    if (folder && recursive && !reparsePoint && !EnumerateCore(itemPath, list, recursive, total, flags)) {
      // One unreadable subfolder fails the whole call, but records already added stay. Leaving by
      // break lets FindClose run.
      ok = false;
      break;
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return ok;
}
