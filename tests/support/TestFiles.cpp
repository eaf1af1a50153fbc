/*
 * File helpers for checking test results, built on Win32 calls and on streams opened in binary
 * mode, so that line ends stay unchanged. Most failures show only as an empty result or pass
 * silently; KeepForLinuxCheck instead fails the running test when its copy does not succeed.
 */
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Runtime/Strings/StringConversions.h"

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<uint8_t> ReadFileBytes(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  // A stream that did not open yields no characters, which gives the empty result.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder, const wchar_t* pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  // Finding no match also returns the invalid handle, so the list is then empty.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void KeepForLinuxCheck(const char* variable, const std::wstring& file, const std::wstring& name) {
  const char* folder = std::getenv(variable);
  if (folder == nullptr) return;
  const std::wstring target = StdUTF8ToWide(folder) + L"\\" + name;
  // Makes the one subfolder that `name` may start with: for a\b.bin that is a. Without a subfolder
  // this names the target folder itself, and the call's failure when it exists does not matter.
  CreateDirectoryW(target.substr(0, target.find_last_of(L'\\')).c_str(), nullptr);
  EXPECT_TRUE(CopyFileW(file.c_str(), target.c_str(), FALSE)) << GetLastError();
}
