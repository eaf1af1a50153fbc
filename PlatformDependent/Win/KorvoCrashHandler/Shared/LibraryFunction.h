#pragma once

#include <windows.h>

// A library of the system folder by its plain name: never one that the
// working or the program's folder could plant.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// A function of `library` looked up by its exported name and typed as the
// caller declares it; null when the library is missing or lacks it.
template <typename Function>
Function GetLibraryFunction(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Sets `function` as GetLibraryFunction finds it; false when it is null.
template <typename Function>
bool BindLibraryFunction(HMODULE library, const char* name, Function& function) {
  function = GetLibraryFunction<Function>(library, name);
  return function != nullptr;
}
