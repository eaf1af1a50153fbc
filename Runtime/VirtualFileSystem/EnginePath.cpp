/*
 * Rewrites backslashes one byte at a time, in place or in a copy. This suits UTF-8, where no byte
 * of a multi-byte sequence equals a backslash.
 */
#include "Runtime/VirtualFileSystem/EnginePath.h"

#include <cstring>

void ConvertToEngineSeparators(char* path, size_t length) {
  size_t from = 0;
  if (length >= 2 && path[0] == '\\' && path[1] == '\\') {
    const void* headEnd = length > 2 ? std::memchr(path + 2, '\\', length - 2) : nullptr;
    if (!headEnd) return;
    // With \\server\share\a the loop starts at share, giving \\server\share/a.
    from = static_cast<const char*>(headEnd) - path + 1;
  }
  for (size_t i = from; i < length; ++i) {
    if (path[i] == '\\') path[i] = '/';
  }
}

void ToEnginePath(EngineString& path) { ConvertToEngineSeparators(path.data(), path.size()); }

EngineString CopyWithForwardSlashes(StringView path) {
  EngineString copy(path, kMemGeneral);
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] == '\\') copy[i] = '/';
  }
  return copy;
}
