#pragma once

#include <cstdint>

struct AsyncReadRequest;
struct FileEntry;

// The file I/O half of a file-system handler; every path and folder
// operation is added by LocalFileSystemHandler. The order of the virtual
// operations is the handler interface's slot order and is kept as it is.
// Operations that "record" leave a FileSystemError in the entry and the
// Windows error code in the calling thread's slot.
class FileIOHandler {
 public:
  virtual ~FileIOHandler();
  virtual bool Open(FileEntry& entry, uint32_t mode, uint32_t unused, uint16_t flags) = 0;
  // Read and ReadAt need kFileFlagSeekable; both leave the position behind
  // the bytes read. Reading nothing is a failure.
  virtual bool Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead, uint32_t flags) = 0;
  virtual bool ReadAt(FileEntry& entry, uint64_t* offset, uint64_t size, void* buffer, uint64_t* bytesRead,
                      uint32_t flags) = 0;
  virtual void NoOp();
  // Completes the request through its callback, possibly on another thread.
  virtual void ReadAsync(FileEntry& entry, const AsyncReadRequest& request) = 0;
  virtual uint64_t GetZero();
  virtual bool Write(FileEntry& entry, uint64_t size, const void* buffer, uint64_t* bytesWritten) = 0;
  virtual bool WriteAt(FileEntry& entry, uint64_t* offset, uint64_t size, const void* buffer,
                       uint64_t* bytesWritten) = 0;
  // True when nothing was open.
  virtual bool Close(FileEntry& entry) = 0;
  virtual bool Seek(FileEntry& entry, int64_t* offset, uint32_t origin) = 0;
  // ~0 when the entry is not open or not seekable.
  virtual uint64_t GetPosition(FileEntry& entry) = 0;
  virtual bool Truncate(FileEntry& entry, uint64_t* size) = 0;
  // The open file's size, else the size of the file at the entry's path.
  virtual uint64_t GetSize(FileEntry& entry) = 0;
};
