/*
 * Splits paths as plain text, without asking the file system.
 */
#include <cstring>

#include "Runtime/VirtualFileSystem/EnginePath.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"

bool LocalFileSystemHandler::GetParentDirectory(const char* path, EngineString& parent) {
  const EngineString slashed = CopyWithForwardSlashes(path);
  const std::string_view text = slashed.view().ToStd();
  // Trailing separators don't count as a level: "a/b/" gives "a". A path of separators alone has
  // no parent.
  const size_t last = text.find_last_not_of("/\\");
  if (last == std::string_view::npos) return false;
  const size_t separator = text.rfind('/', last);
  if (separator == std::string_view::npos) return false;
  parent.Assign(text.data(), separator);
  return true;
}

const char* LocalFileSystemHandler::GetFileName(const char* path) {
  // A forward slash wins even when a backslash follows it: "a/b\c" gives "b\c". The result points
  // into the argument.
  if (const char* slash = std::strrchr(path, '/')) return slash + 1;
  if (const char* backslash = std::strrchr(path, '\\')) return backslash + 1;
  return path;
}
