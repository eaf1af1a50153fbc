/*
 * Gives file-system tests a temporary folder under a UTF-8 path with forward slashes, and helpers
 * that turn such paths back into Windows form and go straight to Win32. The destructor empties the
 * folder through long-path names; only afterwards does the folder_ member's own destructor run.
 */
#include "tests/support/EngineTestFolder.h"

#include <windows.h>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/TestFiles.h"

namespace {

// Removes what is inside a folder, through long-path names, without
// following folder links.
void RemoveContents(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring item = folder + L"\\" + name;
    // A read-only file cannot be deleted, so its attributes are reset first. The checks below use
    // the attributes the search returned, which still tell folders and links apart.
    SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW(item.c_str());
      continue;
    }
    // For a folder link only the link itself is removed, and what it points to stays.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveContents(item);
    RemoveDirectoryW(item.c_str());
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

}  // namespace

EngineTestFolder::EngineTestFolder() : path_(StdWideToUTF8(folder_.path())) {
  for (char& c : path_) {
    if (c == '\\') c = '/';
  }
}

// The prefix lifts the MAX_PATH limit but also turns off the conversion of '/', so this uses
// folder_'s own path and not path_.
EngineTestFolder::~EngineTestFolder() { RemoveContents(L"\\\\?\\" + folder_.path()); }

std::wstring WidePath(const std::string& enginePath) {
  std::wstring out = StdUTF8ToWide(enginePath);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

void WriteTestFile(const std::string& enginePath, const std::string& content) {
  HANDLE file = CreateFileW(WidePath(enginePath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadTestFile(const std::string& enginePath) {
  // Sharing for write lets a test read a file that is still open for writing elsewhere, if that
  // handle shares reading.
  HANDLE file = CreateFileW(WidePath(enginePath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0) content.append(buffer, read);
  CloseHandle(file);
  return content;
}

bool TestPathExists(const std::string& enginePath) { return PathExists(WidePath(enginePath)); }
