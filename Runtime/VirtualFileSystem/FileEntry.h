#pragma once

#include <cstdint>

#include "Runtime/Strings/StringView.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystemTypes.h"

class LocalFileSystemHandler;

// A file or folder of the file-system layer: its path in engine form and the
// handler that serves it. An open file lives in the handler words; a copy
// never takes it over, and dropping an entry does not close it, so the
// owner closes the entry before it lets go of it.
struct FileEntry {
  FileEntry();
  FileEntry(const FileEntry& other);
  ~FileEntry();
  // Copies the path and handler, not the open file.
  FileEntry& operator=(const FileEntry& other);

  // A new path, in engine form, and the handler that serves it.
  void Set(StringView newPath);

  char path[kMaxEnginePathBytes + 1];
  LocalFileSystemHandler* handler;
  LocalFileSystemHandler* attachedBy;
  void* handlerData[2];
  uint16_t openFlags;
  uint16_t extraFlags;
  uint32_t error;
  // Set holds only the first kMaxEnginePathBytes of a longer path; such an
  // entry names a different item than asked for, so its operations fail.
  bool pathTooLong;
};
