/*
 * Keeps the flush, close and replace calls in one process-wide table, preset to the Windows
 * functions. Installing a table hands back a copy of the previous one, which the caller can
 * install again to restore it.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystem/FileReplaceApi.h"

namespace {

BOOL PlatformFlush(HANDLE file) { return FlushFileBuffers(file); }

BOOL PlatformClose(HANDLE file) { return CloseHandle(file); }

BOOL PlatformReplace(const wchar_t* target, const wchar_t* replacement, const wchar_t* backup) {
  // Attributes or access lists that can't be merged from the target don't fail the replacement.
  return ReplaceFileW(target, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

constexpr FileReplaceApi kPlatformApi = {PlatformFlush, PlatformClose, PlatformReplace};

FileReplaceApi& Installed() {
  static FileReplaceApi api = kPlatformApi;
  return api;
}

}  // namespace

const FileReplaceApi& CurrentFileReplaceApi() { return Installed(); }

const FileReplaceApi& PlatformFileReplaceApi() { return kPlatformApi; }

FileReplaceApi ReplaceFileReplaceApi(const FileReplaceApi& api) {
  FileReplaceApi previous = Installed();
  Installed() = api;
  return previous;
}
