#pragma once

#include <string>

// Points this process's temporary folder at `folder` for the life of the
// object, through TMP, which GetTempPathW reads first. Programs the process
// starts inherit it.
class TempFolderOverride {
 public:
  explicit TempFolderOverride(const std::wstring& folder);
  ~TempFolderOverride();
  TempFolderOverride(const TempFolderOverride&) = delete;
  TempFolderOverride& operator=(const TempFolderOverride&) = delete;

 private:
  bool hadValue_ = false;
  std::wstring saved_;
};
