#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/ModulePathChecks.h"

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"
#include "Runtime/Strings/StringOperations.h"
#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"

namespace {

constexpr size_t kGuidDigits = 32;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

EngineString FileNameOfPath(StringView path) {
  FileEntry entry;
  entry.Set(path);
  return EngineString(entry.handler->GetFileName(entry.path), kMemCrashDetails);
}

bool IsInDirectoryNamed(StringView path, const char* folderName) {
  FileEntry entry;
  entry.Set(path);
  if (!EndsWithNoCase(entry.handler->GetFileName(entry.path), ".dll")) return false;
  // Every step takes a strictly shorter path, so the walk ends at the root.
  EngineString folder(entry.path, kMemCrashDetails);
  EngineString parent(kMemCrashDetails);
  while (entry.handler->GetParentDirectory(folder.c_str(), parent)) {
    if (StringView(entry.handler->GetFileName(parent.c_str())).CompareNoCase(folderName) == 0) return true;
    folder = parent;
  }
  return false;
}

bool HasGuidInName(StringView path) {
  // A run count instead of a regular expression: linear, and no recursion
  // on a long name.
  size_t run = 0;
  const EngineString name = FileNameOfPath(path);
  for (const char c : name.view()) {
    run = IsHexDigit(c) ? run + 1 : 0;
    if (run == kGuidDigits) return true;
  }
  return false;
}
