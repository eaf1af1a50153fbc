#pragma once

#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"

// The local handler as the program uses it: the program's own module, the
// recycle bin, canonical paths and the per-user folders of the shell.
class LocalFileSystemHandlerWin : public LocalFileSystemHandler {
 public:
  LocalFileSystemHandlerWin() = default;
  ~LocalFileSystemHandlerWin() override;

  bool MoveToTrash(FileEntry& entry) override;
  bool Canonicalize(FileEntry& entry, FileEntry& result) override;
  EngineString GetManagedFolder() override;
  // "<local app data>/Korvo/Caches"; only the last level is created.
  EngineString GetCachesFolder() override;
  // "<roaming app data>/Korvo", created when missing.
  EngineString GetAppDataFolder() override;
  HMODULE GetModuleHandle() override;

 private:
  EngineString appDataFolder_{kMemCString};
  EngineString cachesFolder_{kMemCString};
};
