/*
 * Points TMP at the given folder for the object's life, then puts back the earlier value or its
 * absence.
 */
#include "tests/support/TempFolderOverride.h"

#include <windows.h>

TempFolderOverride::TempFolderOverride(const std::wstring& folder) {
  const DWORD size = GetEnvironmentVariableW(L"TMP", nullptr, 0);
  hadValue_ = size != 0;
  if (hadValue_) {
    saved_.resize(size);
    saved_.resize(GetEnvironmentVariableW(L"TMP", saved_.data(), size));
  }
  SetEnvironmentVariableW(L"TMP", folder.c_str());
}

TempFolderOverride::~TempFolderOverride() { SetEnvironmentVariableW(L"TMP", hadValue_ ? saved_.c_str() : nullptr); }
