#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file reads, writes and listings the Windows tests check results with.

// True for a file or a folder.
bool PathExists(const std::wstring& path);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::wstring& path);

// The whole file as text; empty when it cannot be read.
std::string ReadFileText(const std::wstring& path);

// Replaces the file with exactly `bytes`.
void WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);

// The names in `folder` that match `pattern`, without "." and "..".
std::vector<std::wstring> FolderEntries(const std::wstring& folder, const wchar_t* pattern = L"*");

// Copies `file` as `name` (which may start with one subfolder) into the
// folder that the environment variable names, where a ctest fixture's
// Linux-side check reads it. Nothing when the variable is not set.
void KeepForLinuxCheck(const char* variable, const std::wstring& file, const std::wstring& name);
