/*
 * Adds to the local handler what needs the Windows shell: recycling, path canonicalization and the
 * per-user folders. Paths go to the system as wide strings and come back through UTF-8 into engine
 * form. The two per-user folders are looked up on first use and then served from members, so the
 * shell is asked again only while no folder has been found.
 */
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

// The shell refuses the long-path forms "\\?\C:\..." and "\\?\UNC\server\...".
void RemoveLongPathPrefix(EngineWString& path) {
  const WideStringView view = path.view();
  const WideStringView unc(L"\\\\?\\UNC\\");
  const WideStringView plain(L"\\\\?\\");
  EngineWString shorter(kMemFileSystem);
  // The UNC form is tested first because it also starts with the plain prefix. "\\?\UNC\srv\s"
  // becomes "\\srv\s", where the plain rule would leave the relative "UNC\srv\s"; "\\?\C:\a"
  // becomes "C:\a".
  if (view.length() >= unc.length() && WideStringView(view.data(), unc.length()) == unc) {
    shorter.Assign(L"\\\\", 2);
    shorter.Append(view.data() + unc.length(), view.length() - unc.length());
  } else if (view.length() >= plain.length() && WideStringView(view.data(), plain.length()) == plain) {
    shorter.Assign(view.data() + plain.length(), view.length() - plain.length());
  } else {
    return;
  }
  path = std::move(shorter);
}

bool ProbeExists(FileEntry& probe) {
  FileInfo info = {};
  return probe.handler && (probe.handler->Stat(probe, info, kStatExists) & kStatExists);
}

}  // namespace

LocalFileSystemHandlerWin::~LocalFileSystemHandlerWin() = default;

HMODULE LocalFileSystemHandlerWin::GetModuleHandle() { return GetModuleHandleW(nullptr); }

// Success means that the item is gone, not that it reached the recycle bin: what the shell leaves
// behind is deleted permanently. An item that doesn't exist at the start counts as failure.
bool LocalFileSystemHandlerWin::MoveToTrash(FileEntry& entry) {
  const EngineString resolved = GetVirtualFileSystem()->ResolvePath(entry.path);
  FileEntry probe;
  probe.Set(resolved);
  if (!ProbeExists(probe)) return false;

  EngineWString source(kMemFileSystem);
  if (!EntryWidePath(entry, source)) return false;
  // Given a long-path form, the shell would refuse the item, and the item
  // would then be deleted for good below.
  RemoveLongPathPrefix(source);
  // The shell reads names until it meets two nulls in a row; this is one and the string's own
  // terminator is the other.
  source.PushBack(L'\0');  // the list of sources ends with an empty name
  ShellDelete(source.c_str());

  // ShellDelete reports nothing, so looking for the item again is the only test of whether it
  // worked.
  if (ProbeExists(probe)) DeleteRecursive(resolved);
  return !ProbeExists(probe);
}

void LocalFileSystemHandlerWin::ShellDelete(const wchar_t* sources) {
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = sources;
  // FOF_ALLOWUNDO is what makes this a move to the recycle bin instead of a plain delete. The
  // other flags suppress progress, questions and error boxes, so the call doesn't wait for a user.
  operation.fFlags = kTrashFlags;
  SHFileOperationW(&operation);
}

EngineString LocalFileSystemHandlerWin::KnownFolder(REFKNOWNFOLDERID id) {
  EngineString folder(kMemCString);
  wchar_t* path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
    ConvertWideToMultiByte(path, folder, CP_UTF8);
    ToEnginePath(folder);
  }
  // The caller must free the path even when the lookup failed; freeing null does nothing.
  CoTaskMemFree(path);
  return folder;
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
  // The result is assigned only after each step has succeeded, so a failed call leaves it as it
  // was.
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
    // Without the shell's folder there is none: a folder relative to the
    // working folder would be some other place's.
    const EngineString roaming = KnownFolder(FOLDERID_RoamingAppData);
    if (roaming.empty()) return roaming;
    JoinPath(roaming, kMakerFolder, appDataFolder_);
    // One level is enough here, since the maker folder sits directly in the shell's own folder.
    // The caches path adds two levels and therefore needs the recursive call.
    CreateDirectoryIfMissing(appDataFolder_);
  }
  return appDataFolder_;
}

EngineString LocalFileSystemHandlerWin::GetCachesFolder() {
  if (cachesFolder_.empty()) {
    // Caches go under the local folder, not below GetAppDataFolder as in the base class, so they
    // don't roam with the user's profile.
    const EngineString local = KnownFolder(FOLDERID_LocalAppData);
    if (local.empty()) return local;
    EngineString maker(kMemCString);
    JoinPath(local, kMakerFolder, maker);
    JoinPath(maker, "Caches", cachesFolder_);
    CreateDirectoryRecursive(cachesFolder_);
  }
  return cachesFolder_;
}
