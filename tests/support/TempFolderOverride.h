#pragma once

#include <string>

#include "tests/support/ScopedEnvironment.h"

// Points this process's temporary folder at `folder` for the life of the
// object, through TMP, which GetTempPathW reads first. Programs the process
// starts inherit it.
class TempFolderOverride {
 public:
  explicit TempFolderOverride(const std::wstring& folder) : tmp_(L"TMP", folder.c_str()) {}

 private:
  ScopedEnvironment tmp_;
};
