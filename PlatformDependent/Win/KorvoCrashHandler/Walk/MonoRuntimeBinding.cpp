#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoRuntimeBinding.h"

#include <cwctype>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoOutOfProcessInterface.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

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
