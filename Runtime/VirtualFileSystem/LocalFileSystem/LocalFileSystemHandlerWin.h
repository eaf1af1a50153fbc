#pragma once

#include <shlobj.h>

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
  // "<local app data>/Korvo/Caches", created with every missing level;
  // empty when the shell has no local application-data folder.
  EngineString GetCachesFolder() override;
  // "<roaming app data>/Korvo", created when missing; empty when the shell
  // has no roaming application-data folder.
  EngineString GetAppDataFolder() override;
  HMODULE GetModuleHandle() override;

 protected:
  // The shell's known folder in engine form; empty when it has none.
  virtual EngineString KnownFolder(REFKNOWNFOLDERID id);
  // Hands the shell a list of paths to move to the recycle bin.
  virtual void ShellDelete(const wchar_t* sources);

 private:
  EngineString appDataFolder_{kMemCString};
  EngineString cachesFolder_{kMemCString};
};
