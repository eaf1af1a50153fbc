#pragma once

#include <cstddef>
#include <cstdint>

// Engine paths are UTF-8 with '/' separators; an entry or a listed record
// holds at most this many bytes of one, plus its terminator.
inline constexpr size_t kMaxEnginePathBytes = 1039;

// Modes of FileIOHandler::Open.
enum FileMode : uint32_t {
  kFileModeRead = 0,
  kFileModeWrite = 1,
  kFileModeReadWrite = 2,
  kFileModeAppend = 3,
};

// FileEntry::openFlags. The first three are attributes given at creation.
enum FileOpenFlags : uint16_t {
  kFileFlagTemporary = 0x1,
  kFileFlagNotContentIndexed = 0x2,
  kFileFlagHidden = 0x4,
  kFileFlagSeekable = 0x20,  // Read, ReadAt, Seek and GetPosition need it
  kFileFlagAsyncReads = 0x40,
};

// Bits of SetAttributeFlags' mask and values.
enum FileAttributeFlags : uint32_t {
  kFileAttributeTemporary = 0x1,
  kFileAttributeNotContentIndexed = 0x2,
  kFileAttributeHidden = 0x4,
};

enum SeekOrigin : uint32_t {
  kSeekBegin = 1,
  kSeekCurrent = 2,
  kSeekEnd = 3,
};

// Enumerate's flags; 0 lists everything.
enum EnumerateFlags : uint32_t {
  kEnumSkipHiddenFiles = 0x02,
  kEnumSkipHiddenDirectories = 0x04,
  kEnumSkipVisibleFiles = 0x08,
  kEnumSkipVisibleDirectories = 0x10,
  kEnumSkipIgnoredNames = 0x20,
  kEnumSkipTempFiles = 0x40,
  kEnumSumSizes = 0x80,
};

// Fields asked of Stat. A successful Stat also reports the flag and time
// fields, which the local handler always fills together.
enum StatFields : uint32_t {
  kStatExists = 0x80,
  kStatIsDirectory = 0x10,
  kStatSize = 0x100,
  kStatFlagsAndTime = 0x4 | 0x20 | 0x40 | 0x200,
};

// FileInfo::flags.
enum FileInfoFlags : uint8_t {
  kFileInfoDirectory = 0x1,
  kFileInfoSymlink = 0x2,
  kFileInfoHidden = 0x4,
  kFileInfoReadOnly = 0x8,
  // The item's path did not fit in `path`, which holds only its start.
  kFileInfoPathTruncated = 0x10,
};

// Modification times count 100-nanosecond ticks since 0001-01-01 UTC; a
// Windows file time counts them since 1601-01-01.
inline constexpr uint64_t kFileTimeToEngineTicks = 504911232000000000ull;

struct FileInfo {
  uint64_t size;
  uint64_t modificationTime;
  uint8_t flags;
  char path[kMaxEnginePathBytes + 1];
};

// A file size as a signed offset. A size past the signed range is logged as
// a cast that loses its value and then truncated.
int64_t CastToInt64(uint64_t value);
