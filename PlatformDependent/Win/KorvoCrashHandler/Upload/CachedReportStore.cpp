#include "PlatformDependent/Win/KorvoCrashHandler/Upload/CachedReportStore.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/EnvironmentVariable.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/ReportDigest.h"

namespace {

constexpr char kMetaMagic[4] = {'K', 'C', 'R', 'M'};
// Sidecar layout: magic in bytes 0-3, size in 4-7, version in 8-11, digest from 12 up to 27,
// project id from 28 to the end. In 65 bytes that leaves 37 for the id: 36 characters and a
// terminator.
constexpr size_t kMagicOffset = 0;
constexpr size_t kSizeOffset = 4;
constexpr size_t kVersionOffset = 8;
constexpr size_t kDigestOffset = 12;
constexpr size_t kProjectIdOffset = 28;
// Sidecars are 65 bytes; a few more are tolerated, but nothing is read
// whole that no handler could have written.
constexpr uint64_t kMaxSidecarBytes = 4096;

constexpr int kCsidlAppData = 26;

using GetKnownFolderPathFunction = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
using GetFolderPathFunction = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring FindCrashReportsRoot() {
  std::wstring override = GetEnvironmentVariableText(L"KORVO_CRASH_REPORTS_ROOT");
  if (!override.empty()) return WithoutTrailingSeparator(override);

  std::wstring root = WithoutTrailingSeparator(GetTempDir());
  HMODULE shell = LoadLibraryW(L"Shell32.dll");
  if (!shell) return root;
  auto getKnownFolderPath =
      reinterpret_cast<GetKnownFolderPathFunction>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
  auto getFolderPath =
      reinterpret_cast<GetFolderPathFunction>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
  if (getKnownFolderPath) {
    PWSTR path = nullptr;
    if (SUCCEEDED(getKnownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, &path)) && path && path[0]) {
      root = WithoutTrailingSeparator(path);
    }
    CoTaskMemFree(path);
  } else if (getFolderPath) {
    wchar_t path[MAX_PATH + 1] = {};
    const HRESULT result = getFolderPath(nullptr, kCsidlAppData, nullptr, 0, path);
    if (result >= 0 && result != S_FALSE && path[0]) root = WithoutTrailingSeparator(path);
  }
  FreeLibrary(shell);
  return root;
}

bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD piece = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool WriteNewFile(const std::wstring& path, DWORD disposition, const uint8_t* data, size_t size) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_FLAG_WRITE_THROUGH,
                              nullptr));
  if (!file.valid()) return false;
  return WriteAll(file.get(), data, size);
}

// The sidecar's bytes; false when it can't be opened or read.
bool ReadSidecar(const std::wstring& path, std::vector<uint8_t>& bytes, bool& tooLarge) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return false;
  if (static_cast<uint64_t>(size.QuadPart) > kMaxSidecarBytes) {
    tooLarge = true;
    return true;
  }
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t got = 0;
  while (got < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &read, nullptr) ||
        read == 0) {
      return false;
    }
    got += read;
  }
  return true;
}

// Copies the bytes because `bytes` need not be aligned for a uint32_t. The value is in the
// machine's byte order, little-endian on Windows: 65 is stored as 41 00 00 00 in hex.
uint32_t ReadUInt32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void WriteUInt32(uint8_t* bytes, uint32_t value) { std::memcpy(bytes, &value, sizeof(value)); }

}  // namespace

// The root is looked up on the first call and kept for the life of the process, so later changes
// to the environment have no effect.
const std::wstring& GetCrashReportsRoot() {
  static const std::wstring root = FindCrashReportsRoot();
  return root;
}

std::wstring GetCachedReportsFolder() { return GetCrashReportsRoot() + L"\\Korvo\\CrashReports\\"; }

// Only the last extension is replaced: "CrashReport1.json.gz" gives "CrashReport1.json.meta".
std::wstring GetSidecarPath(const std::wstring& reportPath) {
  const size_t dot = reportPath.rfind(L'.');
  if (dot == std::wstring::npos) return reportPath + L".meta";
  return reportPath.substr(0, dot) + L".meta";
}

// The ranges are compared directly, so the locale has no influence. "a_b-1.2" passes and "a/b"
// fails. A zero byte inside the id fails too, which lets ReadCachedReport find the id's end with
// strnlen.
bool IsPlainProjectId(StringView projectId) {
  if (projectId.length() == 0) return false;
  const std::string_view text(projectId.data(), projectId.length());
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

  SHCreateDirectoryExW(nullptr, StripLastPathComponent(reportPath).c_str(), nullptr);
  // CREATE_NEW: a report of the same name is another crash's, never ours to
  // replace.
  if (!WriteNewFile(reportPath, CREATE_NEW, bytes.data(), bytes.size())) return kReportWriteFailed;

  std::vector<uint8_t> written;
  uint8_t digest[kReportDigestSize];
  if (!ComputeReportDigest(reportPath, written, digest)) return kReportMissingReport;

  uint8_t meta[kCachedReportMetaSize] = {};
  std::memcpy(meta + kMagicOffset, kMetaMagic, sizeof(kMetaMagic));
  WriteUInt32(meta + kSizeOffset, kCachedReportMetaSize);
  WriteUInt32(meta + kVersionOffset, kCachedReportMetaVersion);
  std::memcpy(meta + kDigestOffset, digest, sizeof(digest));
  std::memcpy(meta + kProjectIdOffset, projectId.data(), projectId.length());
  if (!WriteNewFile(GetSidecarPath(reportPath), CREATE_ALWAYS, meta, sizeof(meta))) return kReportWriteFailed;
  return kReportOk;
}

CrashReportStatus ReadCachedReport(const std::wstring& reportPath, CachedReport& report) {
  std::vector<uint8_t> bytes;
  uint8_t digest[kReportDigestSize];
  if (!ComputeReportDigest(reportPath, bytes, digest)) return kReportMissingReport;

  std::vector<uint8_t> meta;
  bool tooLarge = false;
  if (!ReadSidecar(GetSidecarPath(reportPath), meta, tooLarge)) return kReportMissingMetadata;
  if (tooLarge || meta.size() < kCachedReportMetaSize) return kReportMetadataCorrupt;
  if (std::memcmp(meta.data() + kMagicOffset, kMetaMagic, sizeof(kMetaMagic)) != 0 ||
      ReadUInt32(meta.data() + kSizeOffset) != meta.size()) {
    return kReportMetadataCorrupt;
  }
  // Only the low half is the version; the upper half is not looked at.
  if ((ReadUInt32(meta.data() + kVersionOffset) & 0xFFFF) > kCachedReportMetaVersion) return kReportUnknownVersion;

  const char* idStart = reinterpret_cast<const char*>(meta.data() + kProjectIdOffset);
  const size_t idRoom = meta.size() - kProjectIdOffset;
  const size_t idLength = strnlen(idStart, idRoom);
  if (idLength == 0) return kReportEmptyProjectId;
  if (!IsPlainProjectId(StringView(idStart, idLength))) return kReportMetadataCorrupt;
  if (std::memcmp(meta.data() + kDigestOffset, digest, kReportDigestSize) != 0) return kReportCorrupt;

  report.bytes = std::move(bytes);
  report.projectId.Assign(idStart, idLength);
  return kReportOk;
}

CrashReportStatus DeleteCachedReport(const std::wstring& reportPath) {
  if (!DeleteFileW(reportPath.c_str())) return kReportMissingReport;
  if (!DeleteFileW(GetSidecarPath(reportPath).c_str())) return kReportMissingMetadata;
  return kReportOk;
}

std::vector<std::wstring> FindCrashReports() {
  std::vector<std::wstring> reports;
  const std::wstring folder = GetCachedReportsFolder();
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"*.json.gz").c_str(), &entry);
  // A missing folder and a folder without matches both give an empty list.
  if (search == INVALID_HANDLE_VALUE) return reports;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) reports.push_back(folder + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return reports;
}
