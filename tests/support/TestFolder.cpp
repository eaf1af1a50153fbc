/*
 * Gives each test a uniquely named folder, built from the process id and a counter shared by all
 * instances in the process. The destructor copies the folder out if asked, then deletes it. File
 * errors there are dropped, so cleanup throws no filesystem error for them.
 */
#include "tests/support/TestFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "Runtime/Strings/StringConversions.h"

namespace {

// "<keep folder>\<suite>.<test>\<folder name>", or empty when nothing is
// kept.
std::filesystem::path KeptCopyPath(const std::wstring& folder) {
  const char* keep = std::getenv("KORVO_KEEP_TEST_FOLDERS");
  if (keep == nullptr || *keep == '\0') return {};
  // Null when no test is running, for instance for an object that outlives its test.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-tests";
  const std::filesystem::path path(folder);
  return std::filesystem::path(StdUTF8ToWide(keep)) / StdUTF8ToWide(name) / path.filename();
}

}  // namespace

TestFolder::TestFolder() {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, length);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  // Process 1234 tries korvo-test-1234-0 first. A name left by an earlier process with the same id
  // moves on to the next number; other errors end the loop, as retrying would not help.
  for (;;) {
    path_ = base + L"\\korvo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter.fetch_add(1));
    if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TestFolder::~TestFolder() {
  std::error_code ignored;
  const std::filesystem::path kept = KeptCopyPath(path_);
  if (!kept.empty()) {
    std::filesystem::create_directories(kept, ignored);
    std::filesystem::copy(std::filesystem::path(path_), kept, std::filesystem::copy_options::recursive, ignored);
  }
  std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}
