#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cwchar>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileHandle.h"

namespace {

constexpr DWORD kTempPathCapacity = 261;
constexpr int kMaxFileNameCounter = 999;
// Sizes above this are read in several pieces.
constexpr uint64_t kMaxReadPiece = 0xFFFFFFFFull;
// Folder suffixes tried before a crash folder is given up on.
constexpr int kMaxCrashFolderSuffix = 999;

bool NamesFreeSlot(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring JoinPath(std::wstring folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + name;
}

bool ExistsAlready(int result) { return result == ERROR_FILE_EXISTS || result == ERROR_ALREADY_EXISTS; }

// Creates `folder/name`, or `folder/name_N` when that exists. Returns the
// result of the last SHCreateDirectoryExW.
int CreateFreshFolder(const std::wstring& folder, const std::wstring& name, std::wstring* path) {
  *path = JoinPath(folder, name);
  int result = SHCreateDirectoryExW(nullptr, path->c_str(), nullptr);
  for (int suffix = 1; ExistsAlready(result) && suffix <= kMaxCrashFolderSuffix; ++suffix) {
    *path = JoinPath(folder, name + L"_" + std::to_wstring(suffix));
    result = SHCreateDirectoryExW(nullptr, path->c_str(), nullptr);
  }
  return result;
}

// Creates `path` as `disposition` says, with `flags`, and writes `data`
// whole into `file`; `error` gets the failed step's system error.
FileWriteResult CreateAndWrite(const std::wstring& path, DWORD disposition, DWORD flags, const void* data,
                               size_t size, FileHandle& file, DWORD* error) {
  file = FileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr));
  if (!file.valid()) {
    *error = GetLastError();
    return FileWriteResult::kNotCreated;
  }
  if (!WriteAllBytes(file.get(), data, size)) {
    *error = GetLastError();
    return FileWriteResult::kNotWritten;
  }
  return FileWriteResult::kWritten;
}

}  // namespace

std::wstring GetTempDir() {
  wchar_t buffer[kTempPathCapacity];
  const DWORD length = GetTempPathW(kTempPathCapacity, buffer);
  if (length == 0 || length >= kTempPathCapacity) return std::wstring();
  return std::wstring(buffer, length);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring StripLastPathComponent(const std::wstring& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

std::wstring FormatTimestamp() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  wchar_t text[32];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"%04d-%02d-%02d_%02d%02d%02d%03d", now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

std::wstring MakeUniqueFileName(const std::wstring& path) {
  // Only a dot in the file name starts an extension, never one in a folder.
  const size_t nameStart = LastSeparator(path) == std::wstring::npos ? 0 : LastSeparator(path) + 1;
  size_t dot = path.rfind(L'.');
  if (dot != std::wstring::npos && dot < nameStart) dot = std::wstring::npos;
  const std::wstring stem = dot == std::wstring::npos ? path : path.substr(0, dot);
  const std::wstring extension = dot == std::wstring::npos ? std::wstring() : path.substr(dot);
  std::wstring candidate = path;
  for (int counter = 1; counter <= kMaxFileNameCounter; ++counter) {
    wchar_t number[8];
    swprintf(number, sizeof(number) / sizeof(number[0]), L"%03d", counter);
    candidate = stem + number + extension;
    if (NamesFreeSlot(candidate)) break;
  }
  return candidate;
}

std::wstring GetAttachmentCopyPath(const std::wstring& crashFolder, const std::wstring& attachedFile) {
  std::wstring file = attachedFile;
  for (wchar_t& c : file) {
    if (c == L'/') c = L'\\';
  }
  // A drive-relative "C:log.txt" or a stream "log.txt:extra" must not put
  // its colon into the copy's name, which would name a stream of a file.
  const size_t separator = file.find_last_of(L"\\:");
  const std::wstring name = separator == std::wstring::npos ? file : file.substr(separator + 1);
  const std::wstring copy = crashFolder + L"\\" + name;
  return FileExists(copy) ? MakeUniqueFileName(copy) : copy;
}

CrashDirectory CreateCrashDirectory(const std::wstring& crashReportPath) {
  const std::wstring name = L"Crash_" + FormatTimestamp();
  CrashDirectory directory;
  if (!crashReportPath.empty() && CreateFreshFolder(crashReportPath, name, &directory.path) == ERROR_SUCCESS) {
    directory.created = true;
    return directory;
  }
  directory.created = CreateFreshFolder(GetTempDir(), name, &directory.path) == ERROR_SUCCESS;
  return directory;
}

bool ReadOpenFile(HANDLE file, std::vector<uint8_t>& bytes) {
  bytes.clear();
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) != 0;
  if (ok && size.QuadPart > 0) {
    const LARGE_INTEGER start{};
    ok = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0;
    if (ok) bytes.resize(static_cast<size_t>(size.QuadPart));
    uint64_t done = 0;
    while (ok && done < bytes.size()) {
      const uint64_t left = bytes.size() - done;
      const DWORD piece = static_cast<DWORD>(left < kMaxReadPiece ? left : kMaxReadPiece);
      DWORD got = 0;
      ok = ReadFile(file, bytes.data() + done, piece, &got, nullptr) && got > 0;
      done += got;
    }
    if (!ok) bytes.clear();
  }
  return ok;
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  return ReadOpenFile(file.get(), bytes);
}

int CreateParentFolders(const std::wstring& path) {
  const std::wstring folder = StripLastPathComponent(path);
  return folder.empty() ? ERROR_SUCCESS : SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
}

bool WriteAllBytes(HANDLE file, const void* data, size_t size, size_t* written) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const size_t left = size - done;
    const DWORD piece = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
    DWORD wrote = 0;
    ok = WriteFile(file, bytes + done, piece, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  if (written) *written = done;
  return ok;
}

bool WriteWholeFile(const std::wstring& path, const EngineString& text) {
  CreateParentFolders(path);
  FileHandle file;
  DWORD error = 0;
  return CreateAndWrite(path, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, text.data(), text.size(), file, &error) ==
         FileWriteResult::kWritten;
}

FileWriteResult OverwriteFile(const std::wstring& path, StringView text, unsigned long* error) {
  FileHandle file;
  return CreateAndWrite(path, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, text.data(), text.size(), file, error);
}

bool WriteFileOrNothing(const std::wstring& path, unsigned long disposition, const void* data, size_t size) {
  FileHandle file;
  DWORD error = 0;
  const FileWriteResult result = CreateAndWrite(path, disposition, FILE_FLAG_WRITE_THROUGH, data, size, file, &error);
  if (result == FileWriteResult::kWritten) return true;
  if (result == FileWriteResult::kNotWritten) {
    file.Close();
    DeleteFileW(path.c_str());
  }
  SetLastError(error);
  return false;
}
