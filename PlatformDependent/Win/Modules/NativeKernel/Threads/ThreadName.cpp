/*
 * Converts a UTF-8 name to wide text and sets it as the calling thread's description.
 */
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/ThreadName.h"

#include <windows.h>

#include "Runtime/Strings/StringConversions.h"

// In kernel32 since Windows 10 1607; MinGW's headers lack the declaration.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

void SetCurrentThreadName(StringView name) {
  if (name.empty()) return;
  EngineWString wide(kMemGeneral);
  ConvertUTF8ToWide(name, wide);
  // GetCurrentThread gives a pseudo-handle, which needs no closing.
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}
