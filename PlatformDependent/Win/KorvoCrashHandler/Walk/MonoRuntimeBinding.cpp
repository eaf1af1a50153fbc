#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoRuntimeBinding.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"
#include "Runtime/Strings/StringConversions.h"

int BindMonoRuntime(const std::string& monoPath, HANDLE, const CrashDataBlock&,
                    std::unique_ptr<OutOfProcessMono::Reader>* reader) {
  reader->reset();
  if (monoPath.empty()) return kMonoNoPath;
  return FileExists(StdUTF8ToWide(monoPath)) ? kMonoFileNotBound : kMonoNoFile;
}

void RegisterMonoJitModules(HANDLE, OutOfProcessMono::Reader&, CrashStackWalker&) {}
