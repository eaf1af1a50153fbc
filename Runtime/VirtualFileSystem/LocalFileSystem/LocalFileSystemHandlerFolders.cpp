/*
 * Derives the local handler's folders from the path of the running module, which is looked up on
 * first use and kept in applicationPath_. The data folder is joined onto that path's parent, while
 * the caches folder hangs below whatever GetAppDataFolder returns, so a subclass that overrides
 * the latter moves both. An empty string means that there is no such folder.
 */
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Logging/Win32Error.h"
#include "Runtime/Strings/PathUtilities.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/VirtualFileSystem/EnginePath.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {
constexpr DWORD kModulePathStep = 260;
}  // namespace

StringView LocalFileSystemHandler::GetApplicationPath() {
  if (applicationPath_.empty()) {
    HMODULE module = GetModuleHandle();
    EngineWString buffer(kMemFileSystem);
    DWORD length = 0;
    do {
      // GetModuleFileNameW cuts a path that doesn't fit and returns the buffer's full size, so a
      // length equal to the size means another, larger try. A path of 300 characters fills 260 and
      // then fits in 520.
      buffer.Resize(buffer.size() + kModulePathStep);
      length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    } while (length >= buffer.size());
    ConvertWideToMultiByte(WideStringView(buffer.data(), length), applicationPath_, CP_UTF8);
    ToEnginePath(applicationPath_);
  }
  return applicationPath_.view();
}

StringView LocalFileSystemHandler::GetApplicationFolder() { return GetParentPath(GetApplicationPath()); }

StringView LocalFileSystemHandler::GetExecutablePath() { return GetApplicationPath(); }

EngineString LocalFileSystemHandler::GetDataFolder() {
  EngineString folder(kMemFileSystem);
  JoinPath(GetApplicationFolder(), "Data", folder);
  return folder;
}

EngineString LocalFileSystemHandler::GetManagedFolder() { return EngineString(kMemFileSystem); }

EngineString LocalFileSystemHandler::GetAppDataFolder() { return EngineString(kMemFileSystem); }

EngineString LocalFileSystemHandler::GetCachesFolder() {
  const EngineString appData = GetAppDataFolder();
  // Joining onto an empty base would name a relative "Caches" and create it wherever the working
  // folder happens to be.
  if (appData.empty()) return appData;
  EngineString caches(kMemFileSystem);
  JoinPath(appData, "Caches", caches);
  CreateDirectoryIfMissing(caches);
  return caches;
}

bool LocalFileSystemHandler::GetFreeSpace(const char* path, uint64_t* bytes) {
  EngineWString widePath(kMemFileSystem);
  ConvertUTF8ToWide(path, widePath);
  ULARGE_INTEGER available = {};
  ULARGE_INTEGER total = {};
  ULARGE_INTEGER free = {};
  // The figure reported is what the calling user may still use, which a disk quota can make
  // smaller than the volume's free space. On failure the output is left untouched.
  if (GetDiskFreeSpaceExW(widePath.c_str(), &available, &total, &free)) {
    *bytes = available.QuadPart;
    return true;
  }
  const EngineString error = Win32ErrorToString(::GetLastError());
  ConsolePrintf("GetDiskFreeSpaceEx failed with err '%s'; path was %s\n", error.c_str(), path);
  return false;
}
