#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandlerWin.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>

#include "Runtime/Strings/PathUtilities.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/VirtualFileSystem/EnginePath.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {

constexpr const char* kMakerFolder = "Korvo";
constexpr FILEOP_FLAGS kTrashFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
constexpr size_t kCanonicalPathChars = 1041;

// The known folder in engine form; empty when the shell has none.
EngineString KnownFolder(REFKNOWNFOLDERID id) {
  EngineString folder(kMemCString);
  wchar_t* path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
    ConvertWideToMultiByte(path, folder, CP_UTF8);
    ToEnginePath(folder);
  }
  CoTaskMemFree(path);
  return folder;
}

bool ProbeExists(FileEntry& probe) {
  FileInfo info = {};
  return probe.handler && (probe.handler->Stat(probe, info, kStatExists) & kStatExists);
}

}  // namespace

LocalFileSystemHandlerWin::~LocalFileSystemHandlerWin() = default;

HMODULE LocalFileSystemHandlerWin::GetModuleHandle() { return GetModuleHandleW(nullptr); }

bool LocalFileSystemHandlerWin::MoveToTrash(FileEntry& entry) {
  const EngineString resolved = GetVirtualFileSystem()->ResolvePath(entry.path);
  FileEntry probe;
  probe.Set(resolved);
  if (!ProbeExists(probe)) return false;

  EngineWString source(kMemFileSystem);
  if (!EntryWidePath(entry, source)) return false;
  source.PushBack(L'\0');  // the list of sources ends with an empty name
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = source.c_str();
  operation.fFlags = kTrashFlags;
  SHFileOperationW(&operation);

  if (ProbeExists(probe)) DeleteRecursive(resolved);
  return !ProbeExists(probe);
}

bool LocalFileSystemHandlerWin::Canonicalize(FileEntry& entry, FileEntry& result) {
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  wchar_t canonical[kCanonicalPathChars];
  if (!PathCanonicalizeW(canonical, path.c_str())) return false;
  EngineString converted(kMemFileSystem);
  ConvertWideToMultiByte(canonical, converted, CP_UTF8);
  ToEnginePath(converted);
  FileEntry temporary;
  temporary.Set(converted);
  result = temporary;
  return true;
}

EngineString LocalFileSystemHandlerWin::GetManagedFolder() {
  EngineString folder(kMemFileSystem);
  JoinPath(GetDataFolder(), "Managed", folder);
  return folder;
}

EngineString LocalFileSystemHandlerWin::GetAppDataFolder() {
  if (appDataFolder_.empty()) {
    const EngineString roaming = KnownFolder(FOLDERID_RoamingAppData);
    JoinPath(roaming, kMakerFolder, appDataFolder_);
    CreateDirectoryIfMissing(appDataFolder_);
  }
  return appDataFolder_;
}

EngineString LocalFileSystemHandlerWin::GetCachesFolder() {
  if (cachesFolder_.empty()) {
    const EngineString local = KnownFolder(FOLDERID_LocalAppData);
    EngineString maker(kMemCString);
    JoinPath(local, kMakerFolder, maker);
    JoinPath(maker, "Caches", cachesFolder_);
    CreateDirectoryIfMissing(cachesFolder_);
  }
  return cachesFolder_;
}
