/*
 * Opens local files and moves bytes between them and memory. Open hangs a HandleBlock on the
 * entry, the transfers use its handle, and Close releases both. Read and Write start at the
 * block's position, ReadAt and WriteAt at a given offset, and all four end in ReadCore or
 * WriteCore, which split large transfers into chunks. Queued reads call ReadCore directly and
 * leave the position alone. The entry's openFlags decide whether there is a usable position and
 * whether queued reads are accepted.
 */
#include <atomic>
#include <cstdint>

#include "Runtime/VirtualFileSystem/AsyncReadRequest.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileAttributeApi.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/WindowsFileHelpers.h"
#include "Runtime/VirtualFileSystem/ReadAsyncQueue.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {

// The open-file state of an entry, in its second handler word. Transfers
// give their offsets explicitly; the platform's file pointer is not used.
struct HandleBlock {
  // Starts out invalid, so a block whose file has not been opened yet does not pass ValidHandleOf.
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Single loads and stores are atomic, but Read and Write load it, transfer and then store;
  // threads that share an entry must order those calls themselves.
  std::atomic<uint64_t> position{0};
};

// A null word means the entry is not open; Open and Close both rely on that.
HandleBlock* BlockOf(const FileEntry& entry) { return static_cast<HandleBlock*>(entry.handlerData[1]); }

// Folds a missing block, a null handle and INVALID_HANDLE_VALUE into nullptr, so callers need one
// test.
HANDLE ValidHandleOf(const FileEntry& entry) {
  HandleBlock* block = BlockOf(entry);
  if (!block || block->handle == nullptr || block->handle == INVALID_HANDLE_VALUE) return nullptr;
  return block->handle;
}

// Does not close the handle, so an open one must be closed first. Clearing the word lets a later
// Open start afresh.
void FreeBlock(FileEntry& entry) {
  delete BlockOf(entry);
  entry.handlerData[1] = nullptr;
}

// Offset 0xFFFFFFFF:0xFFFFFFFF makes WriteFile append at the end of file.
constexpr uint64_t kAppendOffset = ~uint64_t(0);

// Offset 0x100000010 becomes OffsetHigh 1 and Offset 0x10. The handles are opened without
// FILE_FLAG_OVERLAPPED, so a transfer still finishes before its call returns.
OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

struct OpenParameters {
  DWORD access;
  DWORD sharing;
  DWORD disposition;
};

// Indexed by the mode, so the rows must keep the order of the mode values, and a new mode needs a
// row as well as a new bound in Open. Writing empties an existing file; read-write and append keep
// its content.
constexpr OpenParameters kOpenParameters[] = {
    {FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING},  // read
    {FILE_GENERIC_WRITE, 0, CREATE_ALWAYS},                                                      // write
    {FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS},                      // read-write
    {FILE_GENERIC_WRITE, 0, OPEN_ALWAYS},                                                        // append
};

// These matter when the open creates the file; with OPEN_EXISTING Windows ignores them.
DWORD CreationAttributes(uint16_t flags) {
  DWORD attributes = 0;
  if (flags & kFileFlagTemporary) attributes |= FILE_ATTRIBUTE_TEMPORARY;
  if (flags & kFileFlagNotContentIndexed) attributes |= FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (flags & kFileFlagHidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

// A sum past the int64 range stops at its end instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only operands of the same sign can overflow, so the sign of b tells which end was passed:
  // INT64_MAX - 1 plus 5 gives INT64_MAX.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

bool LocalFileSystemHandler::Open(FileEntry& entry, uint32_t mode, uint32_t, uint16_t flags) {
  // An entry that is already open stays as it is, even when the mode or flags asked for now are
  // different.
  if (BlockOf(entry)) return true;
  if (mode > kFileModeAppend) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return Record(entry, false);
  }
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return false;
  // Has to be set before the append branch, because Seek tests openFlags.
  entry.openFlags = flags;
  HandleBlock* block = new HandleBlock;
  entry.handlerData[1] = block;

  const OpenParameters& parameters = kOpenParameters[mode];
  block->handle = CreateFileW(path.c_str(), parameters.access, parameters.sharing, nullptr, parameters.disposition,
                              CreationAttributes(flags), nullptr);
  Record(entry, block->handle != INVALID_HANDLE_VALUE);
  if (block->handle == INVALID_HANDLE_VALUE) {
    // Without this the entry would look open, and the next Open would return true with no file
    // behind it.
    FreeBlock(entry);
    return false;
  }
  // Append only sets the starting position to the end of the file; a later Seek can move it, and
  // writes then go there.
  if (mode == kFileModeAppend) {
    int64_t end = 0;
    if (!Seek(entry, &end, kSeekEnd)) {
      Close(entry);
      // Appending keeps a position, which needs kFileFlagSeekable: without
      // it the combination is as unsupported as an unknown mode.
      if (!(flags & kFileFlagSeekable)) SetLastError(ERROR_NOT_SUPPORTED);
      // Close has recorded its own result in the entry, so the failure is recorded again.
      Record(entry, false);
      return false;
    }
  }
  entry.handler = this;
  entry.attachedBy = this;
  return true;
}

// Neither the position nor the caller's offset is changed; callers move the position themselves.
// maxChunk must be above 0, or the loop would not end, and must fit a DWORD. After a failure
// bytesRead still counts the chunks that arrived.
bool LocalFileSystemHandler::ReadCore(FileEntry& entry, uint64_t* offset, uint64_t size, void* buffer,
                                      uint64_t* bytesRead, uint64_t maxChunk) {
  HANDLE handle = ValidHandleOf(entry);
  if (!handle) return false;
  *bytesRead = 0;
  // An empty read is a failure, whereas WriteCore accepts an empty write.
  if (size == 0) return false;
  uint64_t at = *offset;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t remaining = size;
  bool failed = false;
  while (remaining != 0 && !failed) {
    const DWORD chunk = static_cast<DWORD>(remaining < maxChunk ? remaining : maxChunk);
    OVERLAPPED overlapped = OverlappedAt(at);
    DWORD done = 0;
    if (!ReadFile(handle, out, chunk, &done, &overlapped)) {
      Record(entry, false);
      failed = true;
    }
    *bytesRead += done;
    out += done;
    at += done;
    // Counts what was asked for, not what arrived: 10 bytes with a maxChunk of 4 take calls of 4,
    // 4 and 2. A single chunk that meets the end of the file early still succeeds with fewer
    // bytes.
    remaining -= chunk;
  }
  return !failed && *bytesRead != 0;
}

bool LocalFileSystemHandler::WriteCore(FileEntry& entry, uint64_t* offset, uint64_t size, const void* buffer,
                                       uint64_t* bytesWritten, uint64_t maxChunk) {
  HANDLE handle = ValidHandleOf(entry);
  if (!handle) return false;
  *bytesWritten = 0;
  if (size == 0) return true;
  // A write that starts at the append offset appends every chunk; moving
  // that offset on would wrap it to the start of the file.
  const bool appending = *offset == kAppendOffset;
  uint64_t at = *offset;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint64_t remaining = size;
  bool failed = false;
  while (remaining != 0 && !failed) {
    const DWORD chunk = static_cast<DWORD>(remaining < maxChunk ? remaining : maxChunk);
    // A chunk that starts exactly at the end is written as an append, at the cost of a size query
    // per chunk. In a 100-byte file, 10 bytes at offset 100 with a maxChunk of 4 go to 100, 104
    // and 108, each time the new end.
    OVERLAPPED overlapped = OverlappedAt(appending || at == GetSize(entry) ? kAppendOffset : at);
    DWORD done = 0;
    if (!WriteFile(handle, in, chunk, &done, &overlapped)) {
      Record(entry, false);
      failed = true;
    }
    *bytesWritten += done;
    in += done;
    if (!appending) at += done;
    remaining -= chunk;
  }
  // Fewer bytes than asked for is a failure, even when no call reported an error.
  return !failed && *bytesWritten == size;
}

bool LocalFileSystemHandler::Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead, uint32_t) {
  if (!(entry.openFlags & kFileFlagSeekable)) return false;
  uint64_t start = GetPosition(entry);
  if (!ReadCore(entry, &start, size, buffer, bytesRead, kMaxTransferChunk)) return false;
  // Advances by the bytes that arrived: from 100, a request for 50 with 20 left ends at 120. A
  // failed read leaves the position where it was.
  BlockOf(entry)->position.exchange(start + *bytesRead);
  return true;
}

bool LocalFileSystemHandler::ReadAt(FileEntry& entry, uint64_t* offset, uint64_t size, void* buffer,
                                    uint64_t* bytesRead, uint32_t) {
  if (!(entry.openFlags & kFileFlagSeekable)) return false;
  if (!ReadCore(entry, offset, size, buffer, bytesRead, kMaxTransferChunk)) return false;
  // The position follows this read too, so a Read after it continues behind the range.
  BlockOf(entry)->position.exchange(*offset + *bytesRead);
  return true;
}

// Gives the queue a plain function to call. It skips the kFileFlagSeekable test, so an entry needs
// only kFileFlagAsyncReads for queued reads.
bool LocalFileSystemHandler::ReadAtCallback(LocalFileSystemHandler* handler, FileEntry& entry, uint64_t* offset,
                                            uint64_t size, void* buffer, uint64_t* bytesRead, uint32_t) {
  return handler->ReadCore(entry, offset, size, buffer, bytesRead, kMaxTransferChunk);
}

void LocalFileSystemHandler::ReadAsync(FileEntry& entry, const AsyncReadRequest& request) {
  if (!(entry.openFlags & kFileFlagAsyncReads)) {
    // A refusal is reported inside this call, so the callback must cope with running before
    // ReadAsync returns.
    request.callback(0, kAsyncReadFailed, request.userData);
    return;
  }
  GetVirtualFileSystem()->readQueue()->Enqueue(this, &ReadAtCallback, entry, request);
}

bool LocalFileSystemHandler::Write(FileEntry& entry, uint64_t size, const void* buffer, uint64_t* bytesWritten) {
  // Without kFileFlagSeekable the position is the append offset.
  uint64_t start = GetPosition(entry);
  if (!WriteCore(entry, &start, size, buffer, bytesWritten, kMaxTransferChunk)) return false;
  // Without kFileFlagSeekable the sum wraps, as kAppendOffset plus 5 gives 4, but GetPosition
  // ignores the stored value then and the next write appends again.
  BlockOf(entry)->position.exchange(start + *bytesWritten);
  return true;
}

// Unlike ReadAt, this does not ask for kFileFlagSeekable.
bool LocalFileSystemHandler::WriteAt(FileEntry& entry, uint64_t* offset, uint64_t size, const void* buffer,
                                     uint64_t* bytesWritten) {
  if (!WriteCore(entry, offset, size, buffer, bytesWritten, kMaxTransferChunk)) return false;
  BlockOf(entry)->position.exchange(*offset + *bytesWritten);
  return true;
}

// Closing an entry that is not open succeeds. The block is freed even when CloseHandle fails, so
// the same handle is not closed twice.
bool LocalFileSystemHandler::Close(FileEntry& entry) {
  HandleBlock* block = BlockOf(entry);
  if (!block) return true;
  const bool closed = CloseHandle(block->handle);
  Record(entry, closed);
  FreeBlock(entry);
  return closed;
}

bool LocalFileSystemHandler::CloseAndReopen(FileEntry& entry, uint32_t value) {
  if (value == 8) return Close(entry);
  Close(entry);
  // Any value but 8 gets here. Write mode empties the file, and the result is that of the Open
  // alone.
  return Open(entry, kFileModeWrite, 1, kFileFlagSeekable);
}

// The offset is only read; the new position is not written back to it. An unknown origin keeps the
// position and still succeeds.
bool LocalFileSystemHandler::Seek(FileEntry& entry, int64_t* offset, uint32_t origin) {
  if (!(entry.openFlags & kFileFlagSeekable) || !ValidHandleOf(entry)) return false;
  std::atomic<uint64_t>& position = BlockOf(entry)->position;
  int64_t target = static_cast<int64_t>(position.load());
  switch (origin) {
    case kSeekBegin:
      target = *offset;
      break;
    case kSeekCurrent:
      target = SaturatingAdd(target, *offset);
      break;
    case kSeekEnd:
      target = SaturatingAdd(CastToInt64(GetSize(entry)), *offset);
      break;
    default:
      break;
  }
  // Positions before the start become 0: from 10, a relative move of -25 gives -15 and ends at 0.
  // Positions past the end are kept.
  position.exchange(target < 0 ? 0 : static_cast<uint64_t>(target));
  return true;
}

// kAppendOffset stands for "no position", which makes Write append; Read tests the flag itself
// before asking.
uint64_t LocalFileSystemHandler::GetPosition(FileEntry& entry) {
  if (!(entry.openFlags & kFileFlagSeekable) || !ValidHandleOf(entry)) return kAppendOffset;
  return BlockOf(entry)->position.load();
}

bool LocalFileSystemHandler::Truncate(FileEntry& entry, uint64_t* size) {
  HANDLE handle = ValidHandleOf(entry);
  if (!handle) return false;
  LARGE_INTEGER saved = {};
  LARGE_INTEGER requested = {};
  requested.QuadPart = static_cast<LONGLONG>(*size);
  // SetEndOfFile cuts at the platform's file pointer, so the pointer is saved, moved and put back.
  // A size beyond the end extends the file, and the entry's own position is not adjusted.
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &saved, FILE_CURRENT)) return Record(entry, false);
  const bool ok = SetFilePointerEx(handle, requested, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  // Recorded before the pointer is restored, so that the restoring call cannot replace the error.
  Record(entry, ok);
  SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN);
  return ok;
}

// An open handle is asked first; without one, or when that query fails, the path is used. The path
// query describes a link itself, so links are measured by their target. Failure gives 0, just like
// an empty file.
uint64_t LocalFileSystemHandler::GetSize(FileEntry& entry) {
  if (HANDLE handle = ValidHandleOf(entry)) {
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(handle, &size)) return static_cast<uint64_t>(size.QuadPart);
  }
  EngineWString path(kMemFileSystem);
  if (!EntryWidePath(entry, path)) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!Record(entry, CurrentFileAttributeApi().getAttributesEx(path.c_str(), &data))) return 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (GetReparseTag(path.c_str()) & kReparseTagNameSurrogate)) {
    uint64_t size = 0;
    if (!LinkTargetSize(path.c_str(), &size)) {
      Record(entry, false);
      return 0;
    }
    return size;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
