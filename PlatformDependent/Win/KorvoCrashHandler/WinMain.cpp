#include <windows.h>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashHandlerMain.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

namespace {

// The allocator's start-up loads the system's random-number library by its
// plain name, which Windows looks for in the program's folder (the game's)
// first, unless a library of that name is loaded already. So the system
// folder's is loaded before: a process-attach callback of the image runs
// before the C runtime starts the allocator.
void NTAPI LoadSystemLibrariesFirst(void*, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) LoadSystemLibrary(L"bcrypt.dll");
}

}  // namespace

// The linker orders the callbacks by section name: this one comes first.
extern "C" __attribute__((section(".CRT$XLAB"), used)) const PIMAGE_TLS_CALLBACK korvoLoadSystemLibrariesFirst =
    LoadSystemLibrariesFirst;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return CrashHandlerMain(GetCommandLineW()); }
