#pragma once

#include <windows.h>

// The calls through which AtomicWrite finishes its temporary file and puts
// it in place, behind one replaceable table: their failures (a flush or a
// close that fails, a replacement that removed the target but could not put
// the new file there) can't be caused on purpose, and tests put a table of
// their own here to show what the handler does with them.
struct FileReplaceApi {
  BOOL (*flush)(HANDLE file);
  BOOL (*close)(HANDLE file);
  BOOL (*replace)(const wchar_t* target, const wchar_t* replacement, const wchar_t* backup);
};

const FileReplaceApi& CurrentFileReplaceApi();
const FileReplaceApi& PlatformFileReplaceApi();
// Installs a table and returns the one it replaces.
FileReplaceApi ReplaceFileReplaceApi(const FileReplaceApi& api);
