/*
 * Keeps each crash report on disk as a pair: the report file and a ".meta" sidecar with the
 * report's digest and project id. Writing stores the report first, then the sidecar. Reading
 * checks the two against each other before it fills the result, which also keeps the report file
 * open. Deleting uses that open handle when there is one. Listing goes by file name alone, so a
 * listed report may still be refused when it is read.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"

#include <windows.h>

#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportsRoot.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/ReportDigest.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/TestOverride.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

// Sidecar layout: magic at 0, size at 4, version at 8, digest at 12, project id from 28 to the
// end. The digest has 16 bytes of room before the id starts. Writer and reader share these
// offsets, so moving one makes sidecars already on disk unreadable.
constexpr char kMetaMagic[4] = {'K', 'C', 'R', 'M'};
constexpr size_t kMagicOffset = 0;
constexpr size_t kSizeOffset = 4;
constexpr size_t kVersionOffset = 8;
constexpr size_t kDigestOffset = 12;
constexpr size_t kProjectIdOffset = 28;
// Sidecars are 65 bytes; a few more are tolerated, but nothing is read
// whole that no handler could have written.
constexpr uint64_t kMaxSidecarBytes = 4096;

std::wstring FindCrashReportsRoot() {
  const std::wstring override = TestOverride(L"KORVO_CRASH_REPORTS_ROOT");
  if (!override.empty()) {
    // With no look-ups the root is the given folder, trimmed.
    ShellFolderFunctions none;
    return ResolveCrashReportsRoot(none, override);
  }
  return ResolveCrashReportsRootFromShell(GetTempDir());
}

// The sidecar's bytes; false when it can't be opened or read.
bool ReadSidecar(const std::wstring& path, std::vector<uint8_t>& bytes, bool& tooLarge) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return false;
  // Too large counts as a successful read with the flag set, so the caller reports a corrupt
  // sidecar and not a missing one.
  if (static_cast<uint64_t>(size.QuadPart) > kMaxSidecarBytes) {
    tooLarge = true;
    return true;
  }
  return ReadOpenFile(file.get(), bytes);
}

// Opens the report for reading and deleting, shared with no one, and reads
// it whole; false when it can't be opened or read or is over the bound.
bool ReadReportFile(const std::wstring& path, FileHandle& file, std::vector<uint8_t>& bytes) {
  // DELETE access is what later lets DeleteCachedReport remove the file through this handle.
  file = FileHandle(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  // Checked before reading, so an oversized file is never loaded.
  if (!GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) > kMaxCachedReportBytes) {
    return false;
  }
  return ReadOpenFile(file.get(), bytes);
}

// memcpy works at any alignment. The value is in the machine's byte order, the same as WriteUInt32
// uses.
uint32_t ReadUInt32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void WriteUInt32(uint8_t* bytes, uint32_t value) { std::memcpy(bytes, &value, sizeof(value)); }

}  // namespace

const std::wstring& GetCrashReportsRoot() {
  // Resolved on the first call and kept for the life of the process; a later change of the
  // override has no effect.
  static const std::wstring root = FindCrashReportsRoot();
  return root;
}

std::wstring GetCachedReportsFolder() { return GetCrashReportsRoot() + L"\\Korvo\\CrashReports\\"; }

// Replaces only the last extension: "a.json.gz" gets "a.json.meta". Writing, reading and deleting
// all find the sidecar through this function.
std::wstring GetSidecarPath(const std::wstring& reportPath) {
  const size_t dot = reportPath.rfind(L'.');
  if (dot == std::wstring::npos) return reportPath + L".meta";
  return reportPath.substr(0, dot) + L".meta";
}

bool IsPlainProjectId(StringView projectId) {
  if (projectId.length() == 0) return false;
  const std::string_view text(projectId.data(), projectId.length());
  // Both would pass the character test below, but in a path they mean the folder itself and its
  // parent.
  if (text == "." || text == "..") return false;
  for (char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

CrashReportStatus WriteCachedReport(const std::vector<uint8_t>& bytes, const std::wstring& reportPath,
                                    StringView projectId) {
  if (bytes.empty()) return kReportMissingReport;
  if (projectId.length() == 0) return kReportEmptyProjectId;
  // A sidecar the upload would refuse is not worth writing.
  if (projectId.length() > kMaxProjectIdLength || !IsPlainProjectId(projectId)) return kReportWriteFailed;

  uint8_t digest[kReportDigestSize];
  if (!ComputeReportDigest(bytes.data(), bytes.size(), digest)) return kReportWriteFailed;
  // Zero-filled, so the bytes after a shorter id are NUL, which is how the reader finds its end.
  uint8_t meta[kCachedReportMetaSize] = {};
  std::memcpy(meta + kMagicOffset, kMetaMagic, sizeof(kMetaMagic));
  WriteUInt32(meta + kSizeOffset, kCachedReportMetaSize);
  WriteUInt32(meta + kVersionOffset, kCachedReportMetaVersion);
  std::memcpy(meta + kDigestOffset, digest, sizeof(digest));
  std::memcpy(meta + kProjectIdOffset, projectId.data(), projectId.length());

  CreateParentFolders(reportPath);
  // CREATE_NEW: a report of the same name is another crash's, never ours to
  // replace.
  if (!WriteFileOrNothing(reportPath, CREATE_NEW, bytes.data(), bytes.size())) {
    // Saved at once, because the conversion and printing may change the last error. It is set
    // again below so the caller can tell a name already taken from other failures.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS) {
      ConsolePrintf("Failed to write cached report \"%s\" (error %lu)\n", StdWideToUTF8(reportPath).c_str(), error);
    }
    SetLastError(error);
    return kReportWriteFailed;
  }
  const std::wstring sidecarPath = GetSidecarPath(reportPath);
  // The report was newly created above, so a sidecar already under this name is a left-over and
  // may be replaced.
  if (!WriteFileOrNothing(sidecarPath, CREATE_ALWAYS, meta, sizeof(meta))) {
    const DWORD error = GetLastError();
    // Without its sidecar the report could not be read back, so it isn't kept.
    const bool deleted = DeleteFileW(reportPath.c_str()) != 0;
    ConsolePrintf("Failed to write the sidecar \"%s\" (error %lu); the report %s\n", StdWideToUTF8(sidecarPath).c_str(),
                  error, deleted ? "was deleted" : "could not be deleted");
    return kReportWriteFailed;
  }
  return kReportOk;
}

CrashReportStatus ReadCachedReport(const std::wstring& reportPath, CachedReport& report) {
  FileHandle file;
  std::vector<uint8_t> bytes;
  if (!ReadReportFile(reportPath, file, bytes)) return kReportMissingReport;
  uint8_t digest[kReportDigestSize];
  if (!ComputeReportDigest(bytes.data(), bytes.size(), digest)) return kReportMissingReport;

  std::vector<uint8_t> meta;
  bool tooLarge = false;
  if (!ReadSidecar(GetSidecarPath(reportPath), meta, tooLarge)) return kReportMissingMetadata;
  if (tooLarge || meta.size() < kCachedReportMetaSize) return kReportMetadataCorrupt;
  // The stored size must equal the real file size. A longer sidecar is accepted if it says so: 80
  // bytes with 80 stored passes, 80 bytes with 65 stored is corrupt.
  if (std::memcmp(meta.data() + kMagicOffset, kMetaMagic, sizeof(kMetaMagic)) != 0 ||
      ReadUInt32(meta.data() + kSizeOffset) != meta.size()) {
    return kReportMetadataCorrupt;
  }
  // Only the low half is the version; the upper half is not looked at.
  if ((ReadUInt32(meta.data() + kVersionOffset) & 0xFFFF) > kCachedReportMetaVersion) return kReportUnknownVersion;

  const char* idStart = reinterpret_cast<const char*>(meta.data() + kProjectIdOffset);
  const size_t idRoom = meta.size() - kProjectIdOffset;
  // Bounded by the end of the sidecar, since the id may fill its room without a NUL.
  const size_t idLength = strnlen(idStart, idRoom);
  if (idLength == 0) return kReportEmptyProjectId;
  if (!IsPlainProjectId(StringView(idStart, idLength))) return kReportMetadataCorrupt;
  // Compared last, so kReportCorrupt means the sidecar passed its own checks and the report's
  // bytes don't match it.
  if (std::memcmp(meta.data() + kDigestOffset, digest, kReportDigestSize) != 0) return kReportCorrupt;

  // `report` is filled only after every check, so a failed read leaves it as it was.
  report.bytes = std::move(bytes);
  report.projectId.Assign(idStart, idLength);
  report.file = std::move(file);
  return kReportOk;
}

CrashReportStatus DeleteCachedReport(const std::wstring& reportPath, CachedReport& report) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  // The handle from ReadCachedReport shares the file with no one, so deleting by path would fail
  // while it is open. The path is used only when no handle is held.
  const bool deleted = report.file.valid() ? SetFileInformationByHandle(report.file.get(), FileDispositionInfo,
                                                                          &disposition, sizeof(disposition)) != 0
                                           : DeleteFileW(reportPath.c_str()) != 0;
  // A file marked for deletion goes away once its handle is closed.
  report.file.Close();
  // The sidecar stays when the report could not be deleted, so the pair remains complete. A
  // failure after this point means only the sidecar is left.
  if (!deleted) return kReportMissingReport;
  if (!DeleteFileW(GetSidecarPath(reportPath).c_str())) return kReportMissingMetadata;
  return kReportOk;
}

std::vector<std::wstring> FindCrashReports() {
  std::vector<std::wstring> reports;
  const std::wstring folder = GetCachedReportsFolder();
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"*.json.gz").c_str(), &entry);
  // A missing folder and a folder without reports both give an empty list.
  if (search == INVALID_HANDLE_VALUE) return reports;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) reports.push_back(folder + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return reports;
}
