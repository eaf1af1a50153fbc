/*
 * Looks up the system's text for an error code and falls back to a numbered message.
 */
#include "Runtime/Logging/Win32Error.h"

#include <windows.h>

#include <cstdio>

#include "Runtime/Strings/StringConversions.h"

EngineString Win32ErrorToString(uint32_t code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, so it is released with LocalFree once converted.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length != 0 && text) {
    EngineString result = WideToEngineString(text);
    LocalFree(text);
    return result;
  }
  if (text) LocalFree(text);
  char buffer[100];
  // Codes above 0x7FFFFFFF print as negative numbers.
  snprintf(buffer, sizeof(buffer), "Unknown error [%i]", static_cast<int>(code));
  return EngineString(buffer, kMemCString);
}
