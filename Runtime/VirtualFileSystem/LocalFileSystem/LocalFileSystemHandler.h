#pragma once

#include <windows.h>

#include <cstdint>

#include "Runtime/Startup/InitCleanupNode.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"
#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/FileIOHandler.h"
#include "Runtime/VirtualFileSystem/FileInfoList.h"
#include "Runtime/VirtualFileSystem/FileSystemError.h"

// The handler's slots carry these names; the platform's ANSI/wide macros of
// the same names would rename them in some translation units only.
#undef CreateFile
#undef CreateDirectory
#undef GetModuleHandle
#undef GetFreeSpace

// The file-system handler over the Windows file API: file I/O, paths,
// attributes, directories, enumeration, well-known folders and a per-thread
// last error. The virtual operations continue FileIOHandler's slot order.
// Every operation on a path goes through ToWidePath.
class LocalFileSystemHandler : public FileIOHandler {
 public:
  LocalFileSystemHandler();
  ~LocalFileSystemHandler() override;
  LocalFileSystemHandler(const LocalFileSystemHandler&) = delete;
  LocalFileSystemHandler& operator=(const LocalFileSystemHandler&) = delete;

  bool Open(FileEntry& entry, uint32_t mode, uint32_t unused, uint16_t flags) override;
  bool Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead, uint32_t flags) override;
  bool ReadAt(FileEntry& entry, uint64_t* offset, uint64_t size, void* buffer, uint64_t* bytesRead,
              uint32_t flags) override;
  void ReadAsync(FileEntry& entry, const AsyncReadRequest& request) override;
  bool Write(FileEntry& entry, uint64_t size, const void* buffer, uint64_t* bytesWritten) override;
  bool WriteAt(FileEntry& entry, uint64_t* offset, uint64_t size, const void* buffer, uint64_t* bytesWritten) override;
  bool Close(FileEntry& entry) override;
  bool Seek(FileEntry& entry, int64_t* offset, uint32_t origin) override;
  uint64_t GetPosition(FileEntry& entry) override;
  bool Truncate(FileEntry& entry, uint64_t* size) override;
  uint64_t GetSize(FileEntry& entry) override;

  virtual bool AcceptsPath(StringView path);
  virtual EngineString ToAbsolutePath(StringView path);
  virtual bool IsAbsolutePath(StringView path);
  virtual void AttachEntry(FileEntry& entry);
  virtual void ReleaseEntry(FileEntry& entry);
  virtual const char* GetName();
  // False, leaving `parent` as it was, when the path has no '/' to cut at.
  virtual bool GetParentDirectory(const char* path, EngineString& parent);
  // Points into `path`.
  virtual const char* GetFileName(const char* path);
  virtual bool IsDirectory(FileEntry& entry);
  virtual bool IsFile(FileEntry& entry);
  virtual bool IsHidden(FileEntry& entry);
  virtual bool IsSymlink(FileEntry& entry);
  virtual bool IsReadOnly(FileEntry& entry);
  virtual uint64_t GetModificationTime(FileEntry& entry);
  // Whether the file, or a file below the folder, is held open elsewhere.
  virtual bool IsInUse(FileEntry& entry);
  virtual bool SetAttributeFlags(FileEntry& entry, uint32_t mask, uint32_t values);
  virtual bool CreateFile(FileEntry& entry);
  virtual bool CreateDirectory(FileEntry& entry);
  virtual bool Unsupported(uint32_t value, FileEntry& entry);
  virtual bool Delete(FileEntry& entry, bool recursive);
  virtual bool MoveToTrash(FileEntry& entry);
  virtual bool Canonicalize(FileEntry& entry, FileEntry& result);
  // Closes; unless the value is 8, reopens for writing from empty.
  virtual bool CloseAndReopen(FileEntry& entry, uint32_t value);
  virtual bool SetReadOnly(FileEntry& entry, bool readOnly);
  virtual bool Copy(FileEntry& from, FileEntry& to);
  virtual bool Move(FileEntry& from, FileEntry& to);
  virtual bool GetBackingFile(FileEntry& entry, EngineString& path, uint64_t* offset, uint64_t* size);
  // `total` holds the address of the running sum of kEnumSumSizes.
  virtual bool Enumerate(const char* path, FileInfoList& list, bool recursive, uint64_t* const* total, uint32_t flags);
  // The StatFields filled, 0 when the item does not exist.
  virtual uint32_t Stat(FileEntry& entry, FileInfo& info, uint32_t fields);
  virtual bool Touch(FileEntry& entry);
  virtual bool SetTime(FileEntry& entry, uint64_t* ticks);
  virtual bool Exists(FileEntry& entry);
  // Replaces the file's content through a temporary file beside it; an
  // existing file's old content is kept as "<name>.bak".
  virtual bool AtomicWrite(FileEntry& entry, const void* buffer, uint64_t size);
  virtual bool ResolvesPaths(StringView path);
  virtual EngineString ReservedPathA();
  virtual EngineString ReservedPathB();
  virtual StringView GetApplicationPath();
  virtual StringView GetApplicationFolder();
  virtual EngineString GetManagedFolder();
  virtual EngineString GetDataFolder();
  virtual StringView GetExecutablePath();
  virtual EngineString GetCachesFolder();
  virtual EngineString GetAppDataFolder();
  virtual EngineString ReservedPathC();
  virtual EngineString ReservedPathD();
  // Empty when the calling thread's last recorded code is 0.
  virtual EngineString GetLastErrorText();
  virtual uint32_t GetLastError();
  virtual bool GetFreeSpace(const char* path, uint64_t* bytes);
  // Stores 0 or the platform's current error for the calling thread.
  virtual uint32_t StoreLastError(bool success);
  // The module whose path GetApplicationPath reports.
  virtual HMODULE GetModuleHandle() = 0;

  // The Windows form of an engine path: absolute, UTF-16, backslashes, and
  // the long-path prefix once the path reaches 248 bytes.
  void ToWidePath(const char* path, EngineWString& out);

  // Reads at an offset without kFileFlagSeekable and without moving the
  // entry's position; safe beside other users of the same handle.
  static bool ReadAtCallback(LocalFileSystemHandler* handler, FileEntry& entry, uint64_t* offset, uint64_t size,
                             void* buffer, uint64_t* bytesRead, uint32_t flags);

 protected:
  // StoreLastError, then the FileSystemError of the stored code.
  FileSystemError MapLastError(bool success);
  // Records the outcome in the entry; returns `success`.
  bool Record(FileEntry& entry, bool success);
  // The entry's Windows path; false, recorded, when the entry could not
  // hold its whole path.
  bool EntryWidePath(FileEntry& entry, EngineWString& out);

  // The most one platform call transfers.
  static constexpr uint64_t kMaxTransferChunk = 0xFFFFFFFF;

  // The transfer loops, in chunks of at most maxChunk bytes.
  bool ReadCore(FileEntry& entry, uint64_t* offset, uint64_t size, void* buffer, uint64_t* bytesRead,
                uint64_t maxChunk);
  bool WriteCore(FileEntry& entry, uint64_t* offset, uint64_t size, const void* buffer, uint64_t* bytesWritten,
                 uint64_t maxChunk);

 private:
  bool SetFileTimeCore(FileEntry& entry, FILETIME time);
  // Runs a delete or move attempt with the retry rules; `other` is the
  // target entry of a move, which records the same outcome.
  bool RetryOnAccessDenied(FileEntry& entry, FileEntry* other, BOOL (*attempt)(const wchar_t*, const wchar_t*),
                           const wchar_t* from, const wchar_t* to);
  bool EnumerateCore(StringView path, FileInfoList& list, bool recursive, uint64_t* const* total, uint32_t flags);
  bool AtomicWriteCore(FileEntry& entry, const wchar_t* target, const wchar_t* temp, const void* buffer, uint64_t size);

  static void ReallocateErrorSlot(void* userData);

  DWORD errorSlot_ = TLS_OUT_OF_INDEXES;
  InitCleanupNode registryNode_;
  EngineString applicationPath_{kMemCString};
};
