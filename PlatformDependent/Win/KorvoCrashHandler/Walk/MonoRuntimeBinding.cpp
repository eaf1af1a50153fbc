/*
 * Loads the game's Mono runtime library into the handler, connects it to the game process, and
 * makes the game's JIT code known to the debug-help symbol session. BindMonoRuntime comes first
 * and yields the reader with its copied tables. RegisterMonoJitModules then goes through those
 * tables and needs a walker whose library is loaded and whose symbol session is open. Binding
 * reports its outcome as a status, registration only as text lines, so a table that fails to
 * register does not stop the others.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoRuntimeBinding.h"

// After windows.h, which they need.
#include <dbghelp.h>

#include <cstdio>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoOutOfProcessInterface.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

constexpr const char kJitModuleName[] = "Mono JIT Code";
// Not in these headers.
constexpr DWORD kSymbolLoadNoSymbols = 0x4;

using SymLoadModuleExFn = DWORD64(WINAPI*)(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64, DWORD, PMODLOAD_DATA, DWORD);
using SymRegisterFunctionEntryCallback64Fn = BOOL(WINAPI*)(HANDLE, PSYMBOL_FUNCENTRY_CALLBACK64, ULONG64);

// A drive path or a UNC path: a relative one would load whatever the
// handler's working folder or the search path holds under that name.
bool IsAbsolutePath(const std::wstring& path) {
  // The third character matters: C:\mono.dll passes, while C:mono.dll depends on that drive's
  // current folder and is refused, as is \mono.dll with its single leading slash.
  if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

}  // namespace

int BindMonoRuntime(const std::string& monoPath, HANDLE process, const CrashDataBlock& record,
                    std::unique_ptr<OutOfProcessMono::Reader>* reader) {
  // Cleared first, so both early returns below leave the caller with a null reader.
  reader->reset();
  if (monoPath.empty()) return OutOfProcessMono::kMonoNoPath;
  const std::wstring path = StdUTF8ToWide(monoPath);
  HMODULE library = nullptr;
  if (IsAbsolutePath(path)) {
    library = LoadLibraryW(path.c_str());
  } else {
    ConsolePrintf("Mono runtime path is not absolute, not loading it: %s\n", monoPath.c_str());
  }
  const auto init = GetLibraryFunction<MonoOutOfProcess::InitFn>(library, MonoOutOfProcess::kInitExport);
  if (init == nullptr) {
    if (library != nullptr) FreeLibrary(library);
    // The file is looked up only to choose the status, so a relative path that names an existing
    // file also ends as kMonoFileNotBound.
    return FileExists(path) ? OutOfProcessMono::kMonoFileNotBound : OutOfProcessMono::kMonoNoFile;
  }
  // Must precede the table load, because the library reads the game through these callbacks; the
  // process handle travels as their userData.
  init(OutOfProcessMono::ReadMemoryCallback, OutOfProcessMono::ThrowReadExceptionCallback, process);
  *reader = std::make_unique<OutOfProcessMono::Reader>(library, process, record.monoFrameDetailsAddress);
  // A failure status does not take the reader back: it stays set, with the tables copied before
  // the failure.
  return (*reader)->LoadJitTables(record.monoJitTablesAddress);
}

void RegisterMonoJitModules(HANDLE process, const OutOfProcessMono::Reader& reader, CrashStackWalker& walker) {
  // The walker's own library: one symbol session, which the walk uses.
  const auto loadModule = GetLibraryFunction<SymLoadModuleExFn>(walker.library(), "SymLoadModuleEx");
  for (const OutOfProcessMono::JitFunctionTable& table : reader.tables()) {
    // The reader keeps only ranges shorter than 4 GiB, so the cast loses nothing: 0x10000 to
    // 0x18000 gives 0x8000.
    const DWORD size = static_cast<DWORD>(table.end - table.begin);
    // The module text goes in as the image name too: some debug-help
    // libraries refuse a virtual module without one.
    const bool loaded = loadModule != nullptr && loadModule(process, nullptr, kJitModuleName, kJitModuleName,
                                                            table.begin, size, nullptr,
                                                            SLMFLAG_VIRTUAL | kSymbolLoadNoSymbols) != 0;
    char line[256];
    snprintf(line, sizeof(line), "%s virtual Mono module at 0x%llx-0x%llx[%d].\r\n", loaded ? "Loaded" : "Failed to load",
             static_cast<unsigned long long>(table.begin), static_cast<unsigned long long>(table.end),
             static_cast<int>(size));
    walker.OnOutputText(line);
  }
  // The reader's own address becomes the callback context, so the reader must not be moved or
  // destroyed while the session can still look up function entries.
  const auto registerCallback =
      GetLibraryFunction<SymRegisterFunctionEntryCallback64Fn>(walker.library(), "SymRegisterFunctionEntryCallback64");
  if (registerCallback == nullptr ||
      !registerCallback(process, OutOfProcessMono::MonoFunctionTableCallback,
                        static_cast<ULONG64>(reinterpret_cast<uintptr_t>(&reader)))) {
    walker.OnOutputText("Failed to register the managed symbol callback.\n");
  }
}
