/*
 * Copies a thread's description into a string before freeing the system's buffer; a failed query
 * gives an empty string.
 */
#include "tests/support/ThreadDescription.h"

// MinGW's headers lack it.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);

std::wstring ThreadDescription(HANDLE thread) {
  PWSTR description = nullptr;
  if (FAILED(GetThreadDescription(thread, &description))) return {};
  std::wstring name = description;
  LocalFree(description);
  return name;
}
