/*
 * Creates a uniquely named folder in the temporary folder and deletes the whole tree on
 * destruction.
 */
#include "tests/support/TestFolder.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <system_error>

TestFolder::TestFolder() {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, length);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  for (;;) {
    path_ = base + L"\\korvo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter.fetch_add(1));
    if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    // Only a taken name is worth another try with the next number; other errors could repeat
    // forever.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TestFolder::~TestFolder() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}
