/*
 * Finds the handler responsible for a path and builds the free folder functions on top of it.
 * Lookups walk the mounted handlers under a shared lock and fall back to the local handler created
 * in the constructor. The folder functions resolve a path first, bind it to a FileEntry and then
 * work through that entry's handler.
 */
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/PathUtilities.h"
#include "Runtime/VirtualFileSystem/EnginePath.h"
#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandlerWin.h"
#include "Runtime/VirtualFileSystem/ReadAsyncQueue.h"

VirtualFileSystem::ErrorCallbackFunction VirtualFileSystem::ErrorCallback = nullptr;
void* VirtualFileSystem::ErrorCallbackContext = nullptr;
char VirtualFileSystem::currentDirectory[kMaxEnginePathBytes + 1] = {};

namespace {

constexpr uint32_t kNotContentIndexed = 0x2;
// Temporary, not content indexed and hidden: a new folder keeps only the
// second.
constexpr uint32_t kCreatedFolderAttributeMask = 0xB;

// An entry without a handler counts as missing. The separate output lets a caller tell a missing
// path from a file, as both return false.
bool IsFolder(FileEntry& entry, bool* exists) {
  FileInfo info = {};
  const uint32_t filled = entry.handler ? entry.handler->Stat(entry, info, kStatExists | kStatIsDirectory) : 0;
  *exists = filled & kStatExists;
  return *exists && (info.flags & kFileInfoDirectory);
}

}  // namespace

VirtualFileSystem::VirtualFileSystem(MemoryLabel label) : mountedHandlers_(label) {
  LocalFileSystemHandler* handler = new LocalFileSystemHandlerWin;
  // Both pointers start out as the same object: one serves paths that no mounted handler accepts,
  // the other resolves paths and supplies error texts.
  defaultHandler_ = handler;
  localHandler_ = handler;
  readQueue_ = new ReadAsyncQueue;
}

VirtualFileSystem* GetVirtualFileSystem() {
  static VirtualFileSystem* fileSystem = nullptr;
  if (!fileSystem) fileSystem = new VirtualFileSystem(kMemFileSystem);
  return fileSystem;
}

LocalFileSystemHandler* VirtualFileSystem::HandlerForPath(StringView path) {
  SharedLockScope scope(lock_);
  // Runs from the end of the list, so of two handlers that accept a path the later entry wins.
  for (size_t i = mountedHandlers_.size(); i-- > 0;) {
    if (mountedHandlers_[i]->AcceptsPath(path)) return mountedHandlers_[i];
  }
  return defaultHandler_;
}

EngineString VirtualFileSystem::ResolvePath(StringView path) {
  {
    SharedLockScope scope(lock_);
    for (size_t i = mountedHandlers_.size(); i-- > 0;) {
      LocalFileSystemHandler* handler = mountedHandlers_[i];
      // A path that a handler regards as absolute is returned unchanged. Both questions go to one
      // handler before the next is asked, so a later entry can claim a path that an earlier one
      // would call absolute.
      if (handler->IsAbsolutePath(path)) return EngineString(path, kMemFileSystem);
      if (handler->ResolvesPaths(path)) return handler->ToAbsolutePath(path);
    }
  }
  return localHandler_->ToAbsolutePath(path);
}

// The path is used as given, without ResolvePath. The result is false when no handler is bound.
bool DeleteRecursive(StringView path) {
  FileEntry entry;
  entry.Set(path);
  return entry.handler && entry.handler->Delete(entry, true);
}

bool DirectoryExists(StringView path) {
  FileEntry entry;
  entry.Set(GetVirtualFileSystem()->ResolvePath(path));
  bool exists = false;
  return IsFolder(entry, &exists);
}

bool CreateDirectoryIfMissing(StringView path) {
  VirtualFileSystem* fileSystem = GetVirtualFileSystem();
  const EngineString resolved = fileSystem->ResolvePath(path);
  // Nothing to create counts as success, which also lets CreateDirectoryRecursive end at an empty
  // path.
  if (resolved.empty()) return true;
  FileEntry entry;
  entry.Set(resolved);
  bool exists = false;
  const bool folder = IsFolder(entry, &exists);
  // A file of that name makes this fail, because no folder can take its place.
  if (exists) return folder;
  if (entry.handler->CreateDirectory(entry)) {
    entry.handler->SetAttributeFlags(entry, kCreatedFolderAttributeMask, kNotContentIndexed);
    return true;
  }
  // Another thread or process may have made it meanwhile.
  if (entry.error == kFileSystemErrorAlreadyExists && entry.handler->IsDirectory(entry)) return true;
  const EngineString error = fileSystem->localHandler()->GetLastErrorText();
  ConsolePrintf("CreateDirectory '%s' failed: %s (current dir: %s)\n", resolved.c_str(), error.c_str(),
                VirtualFileSystem::currentDirectory);
  return false;
}

bool CreateDirectoryRecursive(StringView path) {
  EngineString enginePath(path, kMemFileSystem);
  ToEnginePath(enginePath);
  if (!enginePath.empty()) {
    // Missing parents are made from the top down. For "C:/a/b/c" with only "C:/a" present, the
    // call for "c" recurses to "b", whose parent exists, so "b" is made first and then "c". A
    // parent that can't be made ends the whole chain with false.
    const StringView parent = GetParentPath(enginePath);
    if (!DirectoryExists(parent) && !CreateDirectoryRecursive(parent)) return false;
  }
  return CreateDirectoryIfMissing(enginePath);
}
