#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoJitRegistration.h"

// After windows.h, which it needs.
#include <dbghelp.h>

#include <cstdio>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"

namespace {

constexpr const char kJitModuleName[] = "Mono JIT Code";
// Not in these headers.
constexpr DWORD kSymbolLoadNoSymbols = 0x4;

// Guarded by DbgHelpLock, under which the library calls the callback.
const OutOfProcessMono::Reader* registeredReader = nullptr;

}  // namespace

PVOID CALLBACK RegisteredJitFunctionEntry(HANDLE process, ULONG64 address, ULONG64) {
  ReentrantLockScope lock(DbgHelpLock());
  if (registeredReader == nullptr) return nullptr;
  return OutOfProcessMono::MonoFunctionTableCallback(
      process, address, static_cast<ULONG64>(reinterpret_cast<uintptr_t>(registeredReader)));
}

MonoJitRegistration::MonoJitRegistration(HANDLE process, const OutOfProcessMono::Reader& reader,
                                         CrashStackWalker& walker)
    : process_(process), library_(walker.library()) {
  // The walker's own library: one symbol session, which the walk uses.
  const auto loadModule = GetLibraryFunction<decltype(&::SymLoadModuleEx)>(library_, "SymLoadModuleEx");
  const auto registerCallback = GetLibraryFunction<decltype(&::SymRegisterFunctionEntryCallback64)>(
      library_, "SymRegisterFunctionEntryCallback64");
  ReentrantLockScope lock(DbgHelpLock());
  registeredReader = &reader;
  for (const OutOfProcessMono::JitFunctionTable& table : reader.tables()) {
    const DWORD size = static_cast<DWORD>(table.end - table.begin);
    // The module text goes in as the image name too: some debug-help
    // libraries refuse a virtual module without one.
    const bool loaded =
        loadModule != nullptr && loadModule(process, nullptr, kJitModuleName, kJitModuleName, table.begin, size,
                                            nullptr, SLMFLAG_VIRTUAL | kSymbolLoadNoSymbols) != 0;
    if (loaded) loadedBases_.push_back(table.begin);
    char line[256];
    snprintf(line, sizeof(line), "%s virtual Mono module at 0x%llx-0x%llx[%d].\r\n",
             loaded ? "Loaded" : "Failed to load", static_cast<unsigned long long>(table.begin),
             static_cast<unsigned long long>(table.end), static_cast<int>(size));
    walker.OnOutputText(line);
  }
  if (registerCallback == nullptr || !registerCallback(process, RegisteredJitFunctionEntry, 0)) {
    walker.OnOutputText("Failed to register the managed symbol callback.\n");
  }
}

MonoJitRegistration::~MonoJitRegistration() {
  const auto unloadModule = GetLibraryFunction<decltype(&::SymUnloadModule64)>(library_, "SymUnloadModule64");
  ReentrantLockScope lock(DbgHelpLock());
  registeredReader = nullptr;
  if (unloadModule == nullptr) return;
  for (uint64_t base : loadedBases_) unloadModule(process_, base);
}
