#pragma once

#include <string>

#include "tests/support/TestFolder.h"

// A TestFolder named in engine form (UTF-8, '/' separators) for the
// file-system tests.
class EngineTestFolder {
 public:
  EngineTestFolder();
  // Empties the folder first: the tests make paths longer than the
  // TestFolder's own removal reaches.
  ~EngineTestFolder();

  const std::string& path() const { return path_; }
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  TestFolder folder_;
  std::string path_;
};

// The Windows form of an engine path of a test.
std::wstring WidePath(const std::string& enginePath);

// Set-up and checks through the platform alone, so that file-system tests
// never rely on the code they test.
void WriteTestFile(const std::string& enginePath, const std::string& content);
std::string ReadTestFile(const std::string& enginePath);
bool TestPathExists(const std::string& enginePath);
