/*
 * Keeps an entry's path and handler in step. Construction zeroes the entry, and assignment
 * releases it from the old handler before it attaches to the new one. Set resets through that same
 * assignment, stores the path in engine form and attaches last.
 */
#include "Runtime/VirtualFileSystem/FileEntry.h"

#include <cstdint>
#include <cstring>

#include "Runtime/VirtualFileSystem/EnginePath.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

FileEntry::FileEntry() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// The assignment reads `handler`, so the entry must be zeroed before it runs.
FileEntry::FileEntry(const FileEntry& other) : FileEntry() { *this = other; }

FileEntry::~FileEntry() {
  if (handler) handler->ReleaseEntry(*this);
}

FileEntry& FileEntry::operator=(const FileEntry& other) {
  if (this == &other) return *this;
  if (handler) handler->ReleaseEntry(*this);
  std::memcpy(path, other.path, sizeof(path));
  handler = other.handler;
  attachedBy = other.attachedBy;
  // These words belong to the source's open file; the copy starts closed.
  handlerData[0] = nullptr;
  handlerData[1] = nullptr;
  openFlags = other.openFlags;
  extraFlags = other.extraFlags;
  error = 0;
  pathTooLong = other.pathTooLong;
  if (handler) handler->AttachEntry(*this);
  return *this;
}

void FileEntry::Set(StringView newPath) {
  // The reset below empties `path`, which the new path may point into. Such
  // a view can't reach past the buffer: what lies beyond is no path.
  const uintptr_t at = reinterpret_cast<uintptr_t>(newPath.data());
  const uintptr_t begin = reinterpret_cast<uintptr_t>(path);
  if (at >= begin && at < begin + sizeof(path)) {
    const size_t room = begin + sizeof(path) - at;
    const size_t length = newPath.length() < room ? newPath.length() : room;
    char copy[sizeof(path)];
    std::memcpy(copy, newPath.data(), length);
    // The copy lies outside `path`, so the nested call skips this branch.
    Set(StringView(copy, length));
    return;
  }
  *this = FileEntry();
  size_t length = newPath.length();
  if (length > kMaxEnginePathBytes) {
    length = kMaxEnginePathBytes;
    pathTooLong = true;
  }
  if (length) std::memcpy(path, newPath.data(), length);
  path[length] = '\0';
  ConvertToEngineSeparators(path, length);
  // The handler is picked by the path as given, neither cut nor converted.
  GetVirtualFileSystem()->HandlerForPath(newPath)->AttachEntry(*this);
}
