/*
 * Offers two independent ways to list another process's modules, both binding their system
 * functions at run time and freeing the library before they return. Each module goes to the
 * visitor as it is found, and success means that at least one was handed over. The texts passed
 * lie in buffers that the next module overwrites, so a visitor must copy what it wants to keep.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/ProcessModules.h"

// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

namespace {

// Used as a byte count for the handle array and as a character count for the two text buffers.
// With 8-byte handles, 8096 bytes hold 1012 modules.
constexpr DWORD kPsapiBufferSize = 8096;

}  // namespace

bool EnumerateModulesWithToolHelp(uint32_t processId, const ModuleVisitor& visit) {
  using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using ModuleWalkFn = BOOL(WINAPI*)(HANDLE, LPMODULEENTRY32);
  // The second library is tried only when the first can't be loaded or lacks a function. Once all
  // three are bound, the result is final: a failed snapshot returns false without another attempt.
  for (const wchar_t* name : {L"kernel32.dll", L"tlhelp32.dll"}) {
    HMODULE library = LoadSystemLibrary(name);
    if (library == nullptr) continue;
    CreateSnapshotFn createSnapshot = nullptr;
    ModuleWalkFn moduleFirst = nullptr;
    ModuleWalkFn moduleNext = nullptr;
    if (!BindLibraryFunction(library, "CreateToolhelp32Snapshot", createSnapshot) ||
        !BindLibraryFunction(library, "Module32First", moduleFirst) ||
        !BindLibraryFunction(library, "Module32Next", moduleNext)) {
      FreeLibrary(library);
      continue;
    }
    HANDLE snapshot = createSnapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE) {
      FreeLibrary(library);
      return false;
    }
    uint32_t listed = 0;
    MODULEENTRY32 module{};
    // Module32First fails unless the structure's size is set beforehand.
    module.dwSize = sizeof(module);
    for (BOOL more = moduleFirst(snapshot, &module); more; more = moduleNext(snapshot, &module)) {
      visit(module.szExePath, module.szModule, reinterpret_cast<uintptr_t>(module.modBaseAddr), module.modBaseSize);
      ++listed;
    }
    CloseHandle(snapshot);
    FreeLibrary(library);
    return listed != 0;
  }
  return false;
}

bool EnumerateModulesWithPsapi(HANDLE process, const ModuleVisitor& visit) {
  using EnumModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);
  using ModuleTextFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
  using ModuleInformationFn = BOOL(WINAPI*)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
  HMODULE library = LoadSystemLibrary(L"psapi.dll");
  if (library == nullptr) return false;
  EnumModulesFn enumModules = nullptr;
  ModuleTextFn fileName = nullptr;
  ModuleTextFn baseName = nullptr;
  ModuleInformationFn information = nullptr;
  if (!BindLibraryFunction(library, "EnumProcessModules", enumModules) ||
      !BindLibraryFunction(library, "GetModuleFileNameExA", fileName) ||
      !BindLibraryFunction(library, "GetModuleBaseNameA", baseName) ||
      !BindLibraryFunction(library, "GetModuleInformation", information)) {
    FreeLibrary(library);
    return false;
  }
  std::vector<HMODULE> modules(kPsapiBufferSize / sizeof(HMODULE));
  std::vector<char> imagePath(kPsapiBufferSize);
  std::vector<char> moduleName(kPsapiBufferSize);
  DWORD needed = 0;
  uint32_t listed = 0;
  // `needed` is the byte count for all modules, not for those stored, so it can exceed the buffer:
  // 9600 is cut to 8096 and gives 1012 handles, while 240 gives 30.
  if (enumModules(process, modules.data(), kPsapiBufferSize, &needed) && needed >= sizeof(HMODULE)) {
    // A process with more modules than the buffer holds keeps the first ones.
    const size_t count = std::min<size_t>(needed, kPsapiBufferSize) / sizeof(HMODULE);
    for (size_t i = 0; i < count; ++i) {
      // The results of the three queries aren't tested. Clearing the structure and both texts
      // first keeps a failed query from showing the previous module's values; the module is still
      // visited, with zeros or empty texts.
      MODULEINFO info{};
      information(process, modules[i], &info, sizeof(info));
      imagePath[0] = '\0';
      fileName(process, modules[i], imagePath.data(), kPsapiBufferSize);
      moduleName[0] = '\0';
      baseName(process, modules[i], moduleName.data(), kPsapiBufferSize);
      visit(imagePath.data(), moduleName.data(), reinterpret_cast<uintptr_t>(info.lpBaseOfDll), info.SizeOfImage);
      ++listed;
    }
  }
  FreeLibrary(library);
  return listed != 0;
}
