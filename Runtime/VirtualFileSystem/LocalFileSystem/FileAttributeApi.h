#pragma once

#include <windows.h>

#include <cstdint>

// The attribute and reparse-tag calls of the local handler, behind one
// replaceable table: some platforms (Wine among them) store no temporary or
// not-content-indexed attribute and report no reparse tag, and tests put a
// table of their own here to show what the handler does with them.
struct FileAttributeApi {
  DWORD (*getAttributes)(const wchar_t* path);
  BOOL (*setAttributes)(const wchar_t* path, DWORD attributes);
  BOOL (*getAttributesEx)(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data);
  // The item's reparse tag, 0 when it is no reparse point or cannot be
  // opened. The link itself is asked, never its target.
  uint32_t (*getReparseTag)(const wchar_t* path);
};

// A reparse tag with this bit names another item: a symbolic link.
inline constexpr uint32_t kReparseTagNameSurrogate = 0x20000000;

const FileAttributeApi& CurrentFileAttributeApi();
const FileAttributeApi& PlatformFileAttributeApi();
// Installs a table and returns the one it replaces.
FileAttributeApi ReplaceFileAttributeApi(const FileAttributeApi& api);

uint32_t GetReparseTag(const wchar_t* path);
