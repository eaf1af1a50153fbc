#pragma once

#include <string>

// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test ends. With KORVO_KEEP_TEST_FOLDERS
// naming a folder, a copy is kept there first, under the test's name, so
// that two builds' outputs can be compared (tools/crash-outputs.py).
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring Child(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};
