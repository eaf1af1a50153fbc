#pragma once

#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// How the crash details classify a module by its file's path. Paths may be
// given with '\' or '/'.

// The text after the path's last separator, the path in engine form first
// (cut to the engine's path length); the whole path without a separator.
EngineString FileNameOfPath(StringView path);

// True for a ".dll" (any case) with a folder of that name (ASCII case
// ignored) anywhere above it.
bool IsInDirectoryNamed(StringView path, const char* folderName);

// True when the file name holds 32 hexadecimal digits in a row.
bool HasGuidInName(StringView path);
