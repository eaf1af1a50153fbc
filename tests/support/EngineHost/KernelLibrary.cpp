/*
 * Loads the kernel library from a path, looks up its exports and hands it the resolver of
 * EngineHost, with separate loading code for Windows and for other systems. A failed load does not
 * throw: the constructor leaves handle_ null and keeps the reason in error_, and Symbol then
 * answers null. Initialize turns that null into an exception.
 */
#include "tests/support/EngineHost/KernelLibrary.h"

#include <cstdint>
#include <stdexcept>

#include "tests/support/EngineHost/EngineHost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvo::test {

#if defined(_WIN32)

namespace {

std::wstring Widen(const std::string& text) {
  // The -1 makes the count include the terminator: "abc" gives 4, so the string gets 3 characters
  // and the second call writes its zero over the string's own.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  return wide;
}

}  // namespace

KernelLibrary::KernelLibrary(const std::string& path) {
  handle_ = LoadLibraryW(Widen(path).c_str());
  if (handle_ == nullptr) error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
}

void* KernelLibrary::Symbol(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

std::string DefaultKernelLibraryPath() {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module, length);
  // Keeps everything up to the last separator; with none, npos + 1 wraps to 0 and only the file
  // name remains.
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"kernlib.dll";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

#else

KernelLibrary::KernelLibrary(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // Reading dlerror also clears it, so the result is kept and tested rather than fetched twice.
    const char* message = dlerror();
    error_ = message ? message : "dlopen failed";
  }
}

void* KernelLibrary::Symbol(const std::string& name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name.c_str());
}

std::string DefaultKernelLibraryPath() { return KERNLIB_SHARED_LIBRARY; }

#endif

void KernelLibrary::Initialize() const {
  using Initializer = void (*)(uintptr_t (*)(const char*));
  const auto initialize = Export<Initializer>("drask.initialize");
  // Also thrown when the library never loaded, so check IsLoaded first to tell the two apart.
  if (initialize == nullptr) throw std::runtime_error("kernlib has no drask.initialize export");
  initialize(&EngineHost::Resolve);
}

}  // namespace korvo::test
