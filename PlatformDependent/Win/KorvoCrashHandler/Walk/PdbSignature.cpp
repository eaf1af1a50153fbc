/*
 * Maps an image file into memory and extracts the GUID, age and PDB path that tie it to its symbol
 * file. ReadPdbSignature opens and maps the file, ReadMapped checks its signatures and has DbgHelp
 * locate the debug directory, and ReadCodeView scans that directory for the record. Offsets taken
 * from the file are checked through MappedImage, which knows where the file ends. A step that
 * fails returns early and leaves `found` false.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"

// After windows.h, which it needs.
#include <dbghelp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {

constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kNtSignature = 0x00004550;
constexpr uint32_t kCodeViewType = 2;
constexpr uint32_t kRsdsSignature = 0x53445352;
// The 4-byte signature, the 16-byte GUID and the 4-byte age; the PDB path starts right after them.
constexpr size_t kRsdsHeaderSize = 24;
constexpr size_t kDebugDirectoryEntrySize = 28;

// The view of one mapped file with its size: every read goes through it.
class MappedImage {
 public:
  MappedImage(const uint8_t* base, uint64_t size) : base_(base), size_(size) {}

  // Compares by subtraction because offset + length could wrap around. With a size of 100, offset
  // 90 and length 20 fail, as only 10 bytes remain; offset 100 with length 0 passes.
  bool Holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  template <typename T>
  bool Read(uint64_t offset, T* value) const {
    if (!Holds(offset, sizeof(T))) return false;
    // Offsets come from the file and may be unaligned, so the bytes are copied rather than read
    // through a cast pointer. A failed read leaves *value as the caller set it.
    std::memcpy(value, base_ + offset, sizeof(T));
    return true;
  }
  const uint8_t* base() const { return base_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* base_;
  uint64_t size_;
};

// The headers the library's directory look-up reads lie inside the file,
// and they name a debug directory slot.
bool HeadersInsideFile(const MappedImage& image, uint32_t ntOffset) {
  IMAGE_FILE_HEADER header;
  uint16_t magic = 0;
  // The file header follows the 4-byte NT signature and is 20 bytes long, which puts the optional
  // header at 24. The ull suffix widens the sum, so an ntOffset near the 32-bit limit can't wrap.
  if (!image.Read(ntOffset + 4ull, &header) || !image.Read(ntOffset + 24ull, &magic)) return false;
  const uint64_t optionalOffset = ntOffset + 24ull;
  // The section table, 40 bytes per section, directly follows the optional header. It is checked
  // too because the look-up uses it to turn the directory's virtual address into a file offset.
  if (!image.Holds(optionalOffset, uint64_t{header.SizeOfOptionalHeader} + header.NumberOfSections * 40ull)) {
    return false;
  }
  uint64_t directoriesOffset = 0;
  uint64_t countOffset = 0;
  if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    directoriesOffset = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    countOffset = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
  } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    directoriesOffset = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    countOffset = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
  } else {
    return false;
  }
  uint32_t directoryCount = 0;
  if (!image.Read(optionalOffset + countOffset, &directoryCount)) return false;
  // The debug slot has index 6, so seven slots of 8 bytes must fit: 112 + 56 = 168 bytes for a
  // 64-bit image, 96 + 56 = 152 for a 32-bit one.
  const uint64_t needed = directoriesOffset + (IMAGE_DIRECTORY_ENTRY_DEBUG + 1) * sizeof(IMAGE_DATA_DIRECTORY);
  return directoryCount > IMAGE_DIRECTORY_ENTRY_DEBUG && header.SizeOfOptionalHeader >= needed;
}

void ReadCodeView(const MappedImage& image, const uint8_t* directory, ULONG directorySize, PdbSignature* signature) {
  // The directory itself must lie inside the file.
  const uintptr_t start = reinterpret_cast<uintptr_t>(image.base());
  const uintptr_t at = reinterpret_cast<uintptr_t>(directory);
  // The order test comes first because the unsigned difference would wrap for a pointer below the
  // view. The zero-length check keeps directoryOffset within the file, so the subtraction below
  // can't wrap either.
  if (at < start || !image.Holds(at - start, 0)) return;
  const uint64_t directoryOffset = at - start;
  // Counts whole entries only, and none past the end of the file: a size of 84 gives 3, but with
  // just 60 bytes left in the file it gives 2.
  const uint64_t count = std::min<uint64_t>(directorySize, image.size() - directoryOffset) / kDebugDirectoryEntrySize;
  for (uint64_t i = 0; i < count; ++i) {
    IMAGE_DEBUG_DIRECTORY entry;
    if (!image.Read(directoryOffset + i * kDebugDirectoryEntrySize, &entry)) return;
    if (entry.Type != kCodeViewType) continue;
    // A file offset rather than a virtual address, which suits a view that has the layout of the
    // file on disk.
    const uint64_t data = entry.PointerToRawData;
    uint32_t magic = 0;
    // CodeView data in another format is passed over, so a later entry can still supply the
    // record.
    if (!image.Read(data, &magic) || magic != kRsdsSignature) continue;
    if (!image.Holds(data, kRsdsHeaderSize)) continue;
    // The results of these two reads need no test, since the whole 24-byte header was checked
    // above.
    image.Read(data + 4, &signature->guid);
    image.Read(data + 20, &signature->age);
    const char* path = reinterpret_cast<const char*>(image.base() + data + kRsdsHeaderSize);
    const uint64_t room = image.size() - data - kRsdsHeaderSize;
    // The path may lack a terminator, so the scan stops at the end of the file. An empty path
    // still counts as a found record.
    signature->pdbPath.assign(path, strnlen(path, static_cast<size_t>(room)));
    FormatPdbId(signature->guid, signature->age, signature->pdbId);
    signature->found = true;
    return;
  }
}

void ReadMapped(const MappedImage& image, const char* path, bool quiet, PdbSignature* signature) {
  uint16_t dosSignature = 0;
  uint32_t ntOffset = 0;
  // A file without the DOS signature is left without a message, even when `quiet` is false.
  if (!image.Read(0, &dosSignature) || dosSignature != kDosSignature || !image.Read(60, &ntOffset)) return;
  uint32_t ntSignature = 0;
  if (!image.Read(ntOffset, &ntSignature) || ntSignature != kNtSignature) {
    if (!quiet) ConsolePrintf("Error: Invalid NT signature in file %s\n", path);
    return;
  }
  ULONG directorySize = 0;
  PIMAGE_SECTION_HEADER section = nullptr;
  const void* directory = nullptr;
  // Looked up on the first call only; a null result is kept as well, and every later image then
  // ends at the message below.
  static const auto directoryEntryToData =
      GetLibraryFunction<decltype(&::ImageDirectoryEntryToDataEx)>(DbgHelpLibrary(), "ImageDirectoryEntryToDataEx");
  // The library function gets a base address but no size, so the headers it follows must be
  // checked before the call. FALSE tells it that the view is a flat file, not an image laid out by
  // the loader.
  if (directoryEntryToData != nullptr && HeadersInsideFile(image, ntOffset)) {
    directory = directoryEntryToData(const_cast<uint8_t*>(image.base()), FALSE, IMAGE_DIRECTORY_ENTRY_DEBUG,
                                     &directorySize, &section);
  }
  if (directory == nullptr || directorySize == 0) {
    if (!quiet) ConsolePrintf("Error: No debug directory found in file %s\n", path);
    return;
  }
  ReadCodeView(image, static_cast<const uint8_t*>(directory), directorySize, signature);
}

}  // namespace

void FormatPdbId(const GUID& guid, uint32_t age, char (&pdbId)[41]) {
  // 32 digits for the GUID, at most 8 for the age and the terminator fill the 41 bytes exactly.
  // The age isn't padded: 10 adds just "a".
  snprintf(pdbId, sizeof(pdbId), "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%x", static_cast<unsigned>(guid.Data1),
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
           guid.Data4[5], guid.Data4[6], guid.Data4[7], static_cast<unsigned>(age));
}

PdbSignature ReadPdbSignature(const char* imagePath, bool quiet) {
  PdbSignature signature;
  FileEntry entry;
  entry.Set(StringView(imagePath));
  EngineWString widePath;
  GetVirtualFileSystem()->localHandler()->ToWidePath(entry.path, widePath);
  const char* path = entry.path;

  // Sharing for reading only makes the open fail while another handle has the file open for
  // writing.
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (!quiet) ConsolePrintf("Error: Unable to open file %s\n", path);
    return signature;
  }
  LARGE_INTEGER size{};
  HANDLE mapping = nullptr;
  // An empty file can't be mapped, so it ends in the error branch below, as does a failed size
  // query.
  if (GetFileSizeEx(file, &size)) mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    if (!quiet) ConsolePrintf("Error: Unable to create file mapping for %s\n", path);
    CloseHandle(file);
    return signature;
  }
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    if (!quiet) ConsolePrintf("Error: Unable to map view of file for %s\n", path);
  } else {
    // The signature receives copies of the path and numbers, so it stays valid after the view is
    // unmapped.
    ReadMapped(MappedImage(static_cast<const uint8_t*>(view), static_cast<uint64_t>(size.QuadPart)), path, quiet,
               &signature);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  CloseHandle(file);
  return signature;
}
