/*
 * Answers questions about one item on the local disk and changes its attributes or last write
 * time. EntryWidePath converts the entry's path first, and a failed conversion ends the call.
 * Attribute queries and changes then go through CurrentFileAttributeApi(), while the in-use test
 * and the time change open the file themselves. Nothing is cached between calls, so two answers in
 * a row may describe different states of the disk.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/WindowsFileHelpers.h"

namespace {

// The reparse attribute alone proves no link, since cloud placeholders carry it too; the tag must
// also have the name-surrogate bit. The tag is read just for items with the attribute, which
// spares ordinary files that lookup.
bool IsSymlinkItem(DWORD attributes, const wchar_t* path) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (GetReparseTag(path) & kReparseTagNameSurrogate);
}

// Bits other than these three are dropped without an error.
DWORD PlatformAttributeBits(uint32_t bits) {
  DWORD attributes = 0;
  if (bits & kFileAttributeTemporary) attributes |= FILE_ATTRIBUTE_TEMPORARY;
  if (bits & kFileAttributeNotContentIndexed) attributes |= FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (bits & kFileAttributeHidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

// One attribute query yields all of these, so Stat reports them whatever fields were asked for;
// only the size is optional.
constexpr uint32_t kStatFilled = kStatExists | kStatIsDirectory | kStatFlagsAndTime;

}  // namespace

// A missing item is neither a directory nor a file, so false here does not imply that IsFile is
// true. The && order keeps data from being read after a failed query, when it is still unset.
bool LocalFileSystemHandler::IsDirectory(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  WIN32_FILE_ATTRIBUTE_DATA data;
  return EntryWidePath(entry, path) && CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool LocalFileSystemHandler::IsFile(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  WIN32_FILE_ATTRIBUTE_DATA data;
  return EntryWidePath(entry, path) && CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool LocalFileSystemHandler::IsHidden(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Record(entry, CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data)) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
}

bool LocalFileSystemHandler::IsSymlink(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Record(entry, CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data)) &&
         IsSymlinkItem(data.dwFileAttributes, path.c_str());
}

bool LocalFileSystemHandler::IsReadOnly(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  const DWORD attributes = CurrentFileAttributeApi().getAttributes(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would pass
  // as read-only.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool LocalFileSystemHandler::Exists(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  WIN32_FILE_ATTRIBUTE_DATA data;
  return EntryWidePath(entry, path) && CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data);
}

uint64_t LocalFileSystemHandler::GetModificationTime(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Record(entry, CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data))) return 0;
  return FileTimeToEngineTicks(data.ftLastWriteTime);
}

bool LocalFileSystemHandler::SetAttributeFlags(FileEntry& entry, uint32_t mask, uint32_t values) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  const FileAttributeApi& api = CurrentFileAttributeApi();
  const DWORD attributes = api.getAttributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  DWORD cleared = PlatformAttributeBits(mask);
  DWORD set = PlatformAttributeBits(values);
  // Temporary is an attribute for files; on a folder that bit stays as it was, and the other bits
  // still apply.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    cleared &= ~FILE_ATTRIBUTE_TEMPORARY;
    set &= ~FILE_ATTRIBUTE_TEMPORARY;
  }
  // The call replaces the whole attribute set, so unmentioned bits are carried over from the
  // query. Clearing comes before setting: hidden in mask alone goes off, hidden in both ends up
  // on, and a bit in values is set even when mask lacks it.
  return api.setAttributes(path.c_str(), (attributes & ~cleared) | set);
}

bool LocalFileSystemHandler::SetReadOnly(FileEntry& entry, bool readOnly) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  const FileAttributeApi& api = CurrentFileAttributeApi();
  const DWORD attributes = api.getAttributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return api.setAttributes(path.c_str(),
                           readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY);
}

uint32_t LocalFileSystemHandler::Stat(FileEntry& entry, FileInfo& info, uint32_t fields) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // info is not touched before this query succeeds, so a 0 result leaves the caller's record as it
  // was.
  if (!Record(entry, CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data))) return 0;
  const DWORD attributes = data.dwFileAttributes;
  const bool symlink = IsSymlinkItem(attributes, path.c_str());
  // The upper four bits come from the caller and survive, the lower four start from zero: 0xA3
  // becomes 0xA0 before the tests below add theirs.
  uint8_t flags = info.flags & 0xF0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) flags |= kFileInfoDirectory;
  if (symlink) flags |= kFileInfoSymlink;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) flags |= kFileInfoHidden;
  if (attributes & FILE_ATTRIBUTE_READONLY) flags |= kFileInfoReadOnly;
  info.flags = flags;
  info.modificationTime = FileTimeToEngineTicks(data.ftLastWriteTime);
  if (!(fields & kStatSize)) return kStatFilled;

  if (!symlink) {
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } else if (!LinkTargetSize(path.c_str(), &info.size)) {
    // An unreadable link target gives size 0 and still returns the size bit; only the error in the
    // entry tells it from an empty target.
    info.size = 0;
    Record(entry, false);
  }
  return kStatFilled | kStatSize;
}

bool LocalFileSystemHandler::IsInUse(FileEntry& entry) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data)) return false;

  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A folder link or junction is not part of this tree: its target may be
    // anywhere, and may even contain the link.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    // Only direct children are listed; a child folder goes through this branch again, link test
    // included, when its handler is called. The first child in use ends the walk.
    FileInfoList list(kMemFileInfoList);
    Enumerate(entry.path, list, false, nullptr, 0);
    for (uint64_t i = 0; i < list.size(); ++i) {
      FileEntry item;
      item.Set(list[i].path);
      // A cut path no longer names the listed item, so the mark has to travel with the entry.
      if (list[i].flags & kFileInfoPathTruncated) item.pathTooLong = true;
      if (item.handler && item.handler->IsInUse(item)) return true;
    }
    return false;
  }

  // Only another opener's share mode or lock means "in use"; a file this
  // process may not write (read-only, say) is not, and nothing is created.
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_GENERIC_READ | FILE_GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  }
  CloseHandle(handle);
  return false;
}

// Asks only for the right to write attributes and shares everything, so a file that others hold
// open can often still be stamped. A missing file is not created, and the two null times leave
// creation and last access alone.
bool LocalFileSystemHandler::SetFileTimeCore(FileEntry& entry, FILETIME time) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!Record(entry, handle != INVALID_HANDLE_VALUE)) return false;
  // Recorded before CloseHandle, so that an error from closing cannot take the place of this one.
  const bool ok = Record(entry, SetFileTime(handle, nullptr, nullptr, &time));
  CloseHandle(handle);
  return ok;
}

bool LocalFileSystemHandler::Touch(FileEntry& entry) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME time;
  SystemTimeToFileTime(&now, &time);
  return SetFileTimeCore(entry, time);
}

bool LocalFileSystemHandler::SetTime(FileEntry& entry, uint64_t* ticks) {
  const uint64_t fileTime = *ticks - kFileTimeToEngineTicks;
  FILETIME time;
  // FILETIME holds two 32-bit halves: 0x100000005 becomes high 1 and low 5.
  time.dwLowDateTime = static_cast<DWORD>(fileTime);
  time.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  return SetFileTimeCore(entry, time);
}
