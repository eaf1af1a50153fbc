#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// Small file helpers on UTF-16 paths that the crash outputs share. Failures
// are reported as false.

// The temporary folder as GetTempPathW gives it, ending with a separator.
std::wstring GetTempDir();

// True when the path exists and is not a folder.
bool FileExists(const std::wstring& path);

// The path up to and including its last '\' or '/'; empty without one.
std::wstring StripLastPathComponent(const std::wstring& path);

// The current UTC time as "YYYY-MM-DD_HHMMSSmmm".
std::wstring FormatTimestamp();

// The first free variant of `path` with 001, 002, ... before the file
// name's extension. Gives up after 999 and keeps the last candidate.
std::wstring MakeUniqueFileName(const std::wstring& path);

// Where the copy of an attached file goes in the crash folder: its file
// name (the part after the last '\', '/' or ':') there, numbered when that
// name is taken.
std::wstring GetAttachmentCopyPath(const std::wstring& crashFolder, const std::wstring& attachedFile);

struct CrashDirectory {
  std::wstring path;
  bool created = false;
};

// Creates a new folder "Crash_<timestamp>" in `crashReportPath`, or in the
// temporary folder when that is empty or cannot be created. A name already
// taken gets a numbered suffix, so two crashes never share a folder.
CrashDirectory CreateCrashDirectory(const std::wstring& crashReportPath);

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes);
// The same for a file already open for reading, from its start.
bool ReadOpenFile(void* file, std::vector<uint8_t>& bytes);

// Creates the folder of `path` with every missing parent: the result of
// SHCreateDirectoryExW (ERROR_ALREADY_EXISTS for an existing folder), or
// ERROR_SUCCESS for a path without a folder.
int CreateParentFolders(const std::wstring& path);

// Writes every byte at the file's position. False when a write fails or
// writes nothing; `written` then says how many bytes went out.
bool WriteAllBytes(void* file, const void* data, size_t size, size_t* written = nullptr);

// Creates the file's folder first; overwrites an existing file.
bool WriteWholeFile(const std::wstring& path, const EngineString& text);

enum class FileWriteResult { kWritten, kNotCreated, kNotWritten };

// Creates or truncates `path` (its folder must exist) and writes `text`
// whole; says which step failed, with its system error in `error`.
FileWriteResult OverwriteFile(const std::wstring& path, StringView text, unsigned long* error);

// Creates `path` as `disposition` says (CREATE_NEW refuses an existing file,
// CREATE_ALWAYS replaces it) and writes `size` bytes whole, or leaves no
// file: one it created but could not fill is deleted again. On false the
// last error is that of the failed step.
bool WriteFileOrNothing(const std::wstring& path, unsigned long disposition, const void* data, size_t size);
