#include "tests/support/EngineTestFolder.h"

#include <windows.h>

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
    SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW(item.c_str());
      continue;
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveContents(item);
    RemoveDirectoryW(item.c_str());
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

}  // namespace

EngineTestFolder::EngineTestFolder() {
  const std::wstring& wide = folder_.path();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  path_.assign(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), path_.data(), length, nullptr, nullptr);
  for (char& c : path_) {
    if (c == '\\') c = '/';
  }
}

EngineTestFolder::~EngineTestFolder() { RemoveContents(L"\\\\?\\" + folder_.path()); }

std::wstring WidePath(const std::string& enginePath) {
  if (enginePath.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, enginePath.data(), static_cast<int>(enginePath.size()), nullptr, 0);
  std::wstring out(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, enginePath.data(), static_cast<int>(enginePath.size()), out.data(), length);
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

bool TestPathExists(const std::string& enginePath) {
  return GetFileAttributesW(WidePath(enginePath).c_str()) != INVALID_FILE_ATTRIBUTES;
}
