#pragma once

#include <windows.h>

#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"

// Writes a normal minidump of the game at `dumpPath` with the crash's
// exception (the record is the handler's own copy). Returns 0, or the
// failure as an HRESULT-style code that is never 0; a failed dump file is
// deleted.
int WriteCrashMinidump(HANDLE process, const std::wstring& dumpPath, CrashDataBlock& record);
