#pragma once

#include <windows.h>

#include <cstddef>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "Runtime/Strings/StringView.h"

// How a rewrite puts its bytes at the file's position: WriteAllBytes, or in
// the tests a disk that fills up part-way.
using WriteBytesFunction = bool (*)(void* file, const void* data, size_t size, size_t* written);

// Replaces the whole text of an open file, `original` as it was read, with
// `text`. The end of the file is set only once `text` is written whole; a
// write that stops part-way puts `original` back, so the file never holds a
// cut text. True when the file holds `text` now; a failure is logged with
// `path`.
bool RewriteInPlace(HANDLE file, StringView text, StringView original, const char* path,
                    WriteBytesFunction write = WriteAllBytes);
