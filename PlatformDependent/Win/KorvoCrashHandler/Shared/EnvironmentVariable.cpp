#include "PlatformDependent/Win/KorvoCrashHandler/Shared/EnvironmentVariable.h"

#include <windows.h>

std::wstring GetEnvironmentVariableText(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::wstring();
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), needed));
  return value;
}
