#pragma once

#include <windows.h>

#include <cstdint>

#include "Runtime/VirtualFileSystem/VirtualFileSystemTypes.h"

inline uint64_t FileTimeToEngineTicks(FILETIME time) {
  return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) + kFileTimeToEngineTicks;
}

// The size of the file a symbolic link points to. The link's own attributes
// carry the link's size, so the target is opened and measured.
bool LinkTargetSize(const wchar_t* path, uint64_t* size);

// Clears the read-only attribute, when the attributes can be read.
void ClearReadOnly(const wchar_t* path);
