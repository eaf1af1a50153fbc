#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpStackWalker.h"

// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/EndlessStackRule.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/GuardedCall.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"

namespace {

constexpr DWORD kDllInitFailed = ERROR_DLL_INIT_FAILED;
constexpr DWORD kSymbolOptions = SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS;
constexpr size_t kSearchPathCapacity = 4096;
constexpr DWORD kTextCapacity = 1024;
constexpr DWORD kModuleRecordSize = 1672;
// The record of older debug-help libraries.
constexpr DWORD kOldModuleRecordSize = 584;
constexpr size_t kModuleScratchSize = 4096;
constexpr DWORD kMaxSymbolName = 1024;
constexpr size_t kSymbolBufferSize = sizeof(IMAGEHLP_SYMBOL64) + kMaxSymbolName;
constexpr DWORD kPsapiBufferSize = 8096;
constexpr DWORD kContextFull = 0x10000B;

const char* const kSymbolTypeTexts[] = {"-nosymbols-", "COFF", "CV",  "PDB",    "-exported-",
                                        "-deferred-",  "SYM",  "DIA", "Virtual"};

struct OsVersion {
  bool known = false;
  DWORD major = 0;
  DWORD minor = 0;
};

bool IsOsVersionAtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

// Probed once per process.
const OsVersion& ProcessOsVersion() {
  static const OsVersion version = [] {
    static const DWORD kProbes[][2] = {{10, 0}, {6, 3}, {6, 2}, {6, 1}, {6, 0}, {5, 1}};
    OsVersion found;
    for (const auto& probe : kProbes) {
      if (IsOsVersionAtLeast(probe[0], probe[1])) {
        found = OsVersion{true, probe[0], probe[1]};
        break;
      }
    }
    return found;
  }();
  return version;
}

uint64_t ReadFileVersion(const char* imagePath) {
  const VersionFunctions& version = Version();
  if (!version.bound) return 0;
  DWORD handle = 0;
  const DWORD size = version.GetFileVersionInfoSizeA(imagePath, &handle);
  if (size == 0) return 0;
  std::vector<uint8_t> data(size);
  if (!version.GetFileVersionInfoA(imagePath, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!version.VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return 0;
  }
  return (uint64_t{fixed->dwFileVersionMS} << 32) | fixed->dwFileVersionLS;
}

BOOL CALLBACK ReadTargetMemory(HANDLE process, DWORD64 address, PVOID buffer, DWORD size, LPDWORD bytesRead) {
  SIZE_T read = 0;
  const BOOL result = ReadProcessMemory(process, reinterpret_cast<const void*>(address), buffer, size, &read);
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(read);
  return result;
}

struct UnwindStep {
  CONTEXT* context;
  uint64_t imageBase;
  PRUNTIME_FUNCTION function;
};

void UnwindOneFrame(void* argument) {
  UnwindStep& step = *static_cast<UnwindStep*>(argument);
  void* handlerData = nullptr;
  DWORD64 establisherFrame = 0;
  RtlVirtualUnwind(UNW_FLAG_NHANDLER, step.imageBase, step.context->Rip, step.function, step.context, &handlerData,
                   &establisherFrame, nullptr);
}

}  // namespace

const char* SymbolTypeText(uint32_t symType) {
  return symType < sizeof(kSymbolTypeTexts) / sizeof(kSymbolTypeTexts[0]) ? kSymbolTypeTexts[symType] : nullptr;
}

DbgHelpStackWalker::DbgHelpStackWalker(HANDLE process, uint32_t processId, uint32_t options, int32_t maxRecursion)
    : functions_(std::make_unique<DbgHelpFunctions>()),
      process_(process),
      processId_(processId),
      options_(options),
      maxRecursion_(maxRecursion) {}

// The session and the library stay for the rest of the run: Wine's library
// faults while it ends a session that read the DWARF of a MinGW image, and
// the next session of that process then faults as well. A later walker of
// the same process finds the session open and adds to it.
DbgHelpStackWalker::~DbgHelpStackWalker() = default;

bool DbgHelpStackWalker::InitDbgHelp(const char* searchPath) {
  if (!LoadDbgHelpFunctions(*functions_)) return false;
  searchPath_ = searchPath != nullptr ? searchPath : "";
  char searchPathRead[kTextCapacity] = {};
  DWORD symbolOptions = 0;
  {
    ReentrantLockScope lock(DbgHelpLock());
    if (functions_->SymInitialize(process_, searchPath != nullptr ? searchPath_.c_str() : nullptr, FALSE)) {
      sessionOpen_ = true;
    } else {
      OnDbgHelpError("SymInitialize", GetLastError(), 0);
    }
    symbolOptions = functions_->SymSetOptions(functions_->SymGetOptions() | kSymbolOptions);
    if (functions_->SymGetSearchPath != nullptr &&
        !functions_->SymGetSearchPath(process_, searchPathRead, sizeof(searchPathRead))) {
      OnDbgHelpError("SymGetSearchPath", GetLastError(), 0);
    }
  }
  char userName[kTextCapacity] = {};
  DWORD userNameLength = sizeof(userName);
  if (!GetUserNameA(userName, &userNameLength)) userName[0] = '\0';
  OnSymbolsInitialized(searchPathRead, symbolOptions, userName);
  return true;
}

std::string DbgHelpStackWalker::BuildSearchPath() {
  std::string path = ".;";
  char text[kTextCapacity];
  const DWORD current = GetCurrentDirectoryA(sizeof(text), text);
  if (current > 0 && current < sizeof(text)) path.append(text, current).append(";");
  DWORD length = K32GetModuleFileNameExA(process_, nullptr, text, sizeof(text));
  if (length > 0 && length < sizeof(text)) {
    std::string folder(text, length);
    const size_t separator = folder.find_last_of("\\/:");
    folder.resize(separator == std::string::npos ? 0 : separator);
    if (!folder.empty()) path.append(folder).append(";");
  }
  length = GetEnvironmentVariableA("SYSTEMROOT", text, sizeof(text));
  if (length > 0 && length < sizeof(text)) {
    const std::string root(text, length);
    path.append(root).append(";").append(root).append("\\system32;");
  }
  if (path.size() >= kSearchPathCapacity) path.resize(kSearchPathCapacity - 1);
  return path;
}

bool DbgHelpStackWalker::LoadProcessModules(bool reload) {
  if (functions_ == nullptr) {
    SetLastError(kDllInitFailed);
    return false;
  }
  if (modulesLoaded_ && !reload) return true;
  const bool initialized = (options_ & kOptionBuildSearchPath) != 0 ? InitDbgHelp(BuildSearchPath().c_str())
                                                                    : InitDbgHelp(nullptr);
  if (!initialized) {
    OnDbgHelpError("Error while initializing dbghelp.dll", 0, 0);
    SetLastError(kDllInitFailed);
    return false;
  }
  if (EnumerateModulesWithToolHelp()) return true;
  return EnumerateModulesWithPsapi();
}

bool DbgHelpStackWalker::EnumerateModulesWithToolHelp() {
  using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using ModuleWalkFn = BOOL(WINAPI*)(HANDLE, LPMODULEENTRY32);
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
    HANDLE snapshot = createSnapshot(TH32CS_SNAPMODULE, processId_);
    if (snapshot == INVALID_HANDLE_VALUE) {
      FreeLibrary(library);
      return false;
    }
    uint32_t loaded = 0;
    MODULEENTRY32 module{};
    module.dwSize = sizeof(module);
    for (BOOL more = moduleFirst(snapshot, &module); more; more = moduleNext(snapshot, &module)) {
      RegisterModule(module.szExePath, module.szModule, reinterpret_cast<uintptr_t>(module.modBaseAddr),
                     module.modBaseSize);
      ++loaded;
    }
    CloseHandle(snapshot);
    FreeLibrary(library);
    if (loaded == 0) return false;
    modulesLoaded_ = true;
    return true;
  }
  return false;
}

bool DbgHelpStackWalker::EnumerateModulesWithPsapi() {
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
  uint32_t loaded = 0;
  if (enumModules(process_, modules.data(), kPsapiBufferSize, &needed) && needed >= sizeof(HMODULE)) {
    // A process with more modules than the buffer holds keeps the first ones.
    const size_t count = std::min<size_t>(needed, kPsapiBufferSize) / sizeof(HMODULE);
    for (size_t i = 0; i < count; ++i) {
      MODULEINFO info{};
      information(process_, modules[i], &info, sizeof(info));
      imagePath[0] = '\0';
      fileName(process_, modules[i], imagePath.data(), kPsapiBufferSize);
      moduleName[0] = '\0';
      baseName(process_, modules[i], moduleName.data(), kPsapiBufferSize);
      const uint32_t result = RegisterModule(imagePath.data(), moduleName.data(),
                                             reinterpret_cast<uintptr_t>(info.lpBaseOfDll), info.SizeOfImage);
      if (result != 0) OnDbgHelpError("LoadModule", result, 0);
      ++loaded;
    }
  }
  FreeLibrary(library);
  if (loaded == 0) return false;
  modulesLoaded_ = true;
  return true;
}

uint32_t DbgHelpStackWalker::RegisterModule(const char* imagePath, const char* moduleName, uint64_t base,
                                            uint32_t size) {
  if (registeredBases_.count(base) != 0) return 0;
  const uint32_t result = LoadModule(process_, imagePath, moduleName, base, size);
  if (result == 0) registeredBases_.insert(base);
  return result;
}

uint32_t DbgHelpStackWalker::LoadModule(HANDLE process, const char* imagePath, const char* moduleName, uint64_t base,
                                        uint32_t size) {
  uint32_t result = 0;
  {
    ReentrantLockScope lock(DbgHelpLock());
    if (functions_->SymLoadModule64(process, nullptr, imagePath, moduleName, base, size) == 0) {
      result = GetLastError();
    }
  }
  const uint64_t version =
      (options_ & kOptionFileVersion) != 0 && WantsModuleFileVersions() ? ReadFileVersion(imagePath) : 0;
  IMAGEHLP_MODULE64 module;
  bool known = false;
  {
    ReentrantLockScope lock(DbgHelpLock());
    known = GetModuleInfo(process, base, &module);
  }
  const char* symbolType = known ? SymbolTypeText(module.SymType) : nullptr;
  const char* pdbName = !known ? "" : module.LoadedPdbName[0] != '\0' ? module.LoadedPdbName : module.LoadedImageName;
  OnModuleLoaded(imagePath, moduleName, base, size, result, symbolType != nullptr ? symbolType : "-unknown-",
                 pdbName, version);
  return result;
}

bool DbgHelpStackWalker::GetModuleInfo(HANDLE process, uint64_t address, IMAGEHLP_MODULE64* module) {
  std::memset(module, 0, sizeof(*module));
  if (functions_ == nullptr || functions_->SymGetModuleInfo64 == nullptr) {
    SetLastError(kDllInitFailed);
    return false;
  }
  // The library may write as much as its own record holds, which can be
  // more than ours.
  alignas(16) static thread_local uint8_t scratch[kModuleScratchSize];
  for (DWORD size : {kModuleRecordSize, kOldModuleRecordSize}) {
    std::memset(scratch, 0, sizeof(scratch));
    auto* record = reinterpret_cast<IMAGEHLP_MODULE64*>(scratch);
    record->SizeOfStruct = size;
    if (functions_->SymGetModuleInfo64(process, address, record)) {
      std::memcpy(module, scratch, sizeof(*module));
      return true;
    }
  }
  SetLastError(kDllInitFailed);
  return false;
}

bool DbgHelpStackWalker::WalkCallstack(HANDLE thread) {
  uint64_t addresses[kMaxFrames] = {};
  uint32_t count = 0;
  if (CollectFrames(addresses, &count, thread)) return ResolveFrames(addresses, count);
  if (count > 0) ResolveFrames(addresses, count);
  OnOutputText("<Missing stacktrace information>\n");
  return false;
}

void DbgHelpStackWalker::ResumeSuspendedThread() {
  if (suspendedThread_ == nullptr) return;
  ResumeThread(suspendedThread_);
  suspendedThread_ = nullptr;
}

bool DbgHelpStackWalker::CollectFrames(uint64_t* addresses, uint32_t* count, HANDLE thread) {
  alignas(16) CONTEXT context{};
  if (thread == GetCurrentThread()) {
    RtlCaptureContext(&context);
  } else {
    // A thread that could not be suspended is never resumed.
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) suspendedThread_ = thread;
    context.ContextFlags = kContextFull;
    if (!GetThreadContext(thread, &context)) {
      ResumeSuspendedThread();
      return false;
    }
  }
  if (process_ == GetCurrentProcess()) {
    const bool collected = CollectFramesInProcess(context, addresses, count);
    ResumeSuspendedThread();
    return collected;
  }
  if (functions_ == nullptr || functions_->library == nullptr) {
    ResumeSuspendedThread();
    SetLastError(kDllInitFailed);
    return false;
  }

  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rsp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  // StackWalk64 moves this one copy from frame to frame.
  alignas(16) CONTEXT walked = context;
  EndlessStackRule endless(maxRecursion_);
  {
    ReentrantLockScope lock(DbgHelpLock());
    for (uint32_t step = 0; step < kMaxFrames; ++step) {
      if (!functions_->StackWalk64(IMAGE_FILE_MACHINE_AMD64, process_, thread, &frame, &walked, ReadTargetMemory,
                                   functions_->SymFunctionTableAccess64, functions_->SymGetModuleBase64, nullptr)) {
        break;
      }
      if (!endless.Accept(frame.AddrPC.Offset, frame.AddrReturn.Offset)) {
        OnDbgHelpError("Endless Callstack!", 0, frame.AddrPC.Offset);
        break;
      }
      if (frame.AddrPC.Offset != 0) addresses[step] = frame.AddrPC.Offset;
      *count = step + 1;
    }
  }
  ResumeSuspendedThread();
  return true;
}

bool DbgHelpStackWalker::CollectFramesInProcess(const CONTEXT& captured, uint64_t* addresses, uint32_t* count) {
  alignas(16) CONTEXT context = captured;
  DWORD64 imageBase = 0;
  if (RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr) == nullptr) {
    // A leaf function: its return address is on top of the stack.
    context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
    context.Rsp += 8;
  }
  uint32_t stored = 0;
  while (stored < kMaxFrames && context.Rip != 0) {
    addresses[stored++] = context.Rip;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function == nullptr) {
      OnOutputText("RtlLookupFunctionEntry returned NULL function. Aborting stack walk.\n");
      *count = stored;
      return false;
    }
    UnwindStep step{&context, imageBase, function};
    if (RunGuarded(UnwindOneFrame, &step) == static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION)) {
      OnOutputText("RtlVirtualUnwind produced an access violation. Aborting stack walk.\n");
      *count = stored;
      return false;
    }
  }
  *count = stored;
  return true;
}

bool DbgHelpStackWalker::ResolveFrames(const uint64_t* addresses, uint32_t count) {
  entry_ = CallstackEntry();
  if (!modulesLoaded_) LoadProcessModules(false);
  if (functions_ == nullptr || functions_->library == nullptr) {
    SetLastError(kDllInitFailed);
    return false;
  }
  ReentrantLockScope lock(DbgHelpLock());
  if (symbolBuffer_ == nullptr) symbolBuffer_ = std::make_unique<uint8_t[]>(kSymbolBufferSize);
  const bool withNames = WantsNativeSymbolNames();
  bool reloaded = false;
  uint32_t index = 0;
  for (; index < count && addresses[index] != 0; ++index) {
    const uint64_t pc = addresses[index];
    entry_ = CallstackEntry();
    entry_.pc = pc;
    if (!ResolveFrameOverride(pc, entry_)) ResolveNativeFrame(pc, withNames, &reloaded);
    OnCallstackEntry(index == 0 ? 0 : 1, entry_);
  }
  if (index < count || count == 0) OnCallstackEntry(2, entry_);
  return true;
}

void DbgHelpStackWalker::ResolveNativeFrame(uint64_t pc, bool withNames, bool* reloaded) {
  if (withNames) {
    ResolveSymbolName(pc, reloaded);
    ResolveSourceLine(pc);
  }
  IMAGEHLP_MODULE64 module;
  bool known = GetModuleInfo(process_, pc, &module);
  // Without the name look-up, a frame in no registered module is what shows
  // that modules came since the registration.
  if (!known && !withNames && !*reloaded) {
    *reloaded = true;
    LoadProcessModules(true);
    known = GetModuleInfo(process_, pc, &module);
  }
  if (known) {
    entry_.symbolType = SymbolTypeText(module.SymType);
    CopyEntryText(entry_.moduleName, module.ModuleName);
    entry_.imageBase = module.BaseOfImage;
    CopyEntryText(entry_.loadedImageName, module.LoadedImageName);
    ResolveModulePdb(module);
  } else {
    OnDbgHelpError("SymGetModuleInfo64", GetLastError(), pc);
  }
}

void DbgHelpStackWalker::ResolveModulePdb(const IMAGEHLP_MODULE64& module) {
  static const GUID kNoGuid{};
  // The id comes with the symbols, which a walk without names never loads;
  // the image's record is the one the symbols are matched by, so both walks
  // give the same id (and the stack hash, which hashes it, stays the same).
  if (module.SymType != SymDeferred && !IsEqualGUID(module.PdbSig70, kNoGuid)) {
    CopyEntryText(entry_.pdbPath, module.CVData);
    FormatPdbId(module.PdbSig70, module.PdbAge, entry_.pdbId);
    return;
  }
  auto known = imageSignatures_.find(module.BaseOfImage);
  if (known == imageSignatures_.end()) {
    const char* image = module.LoadedImageName[0] != '\0' ? module.LoadedImageName : module.ImageName;
    // Many images have no record (Wine's own libraries): that is no error.
    known = imageSignatures_.emplace(module.BaseOfImage, ReadPdbSignature(image, true)).first;
  }
  const PdbSignature& signature = known->second;
  if (signature.found) {
    CopyEntryText(entry_.pdbPath, signature.pdbPath.c_str());
    CopyEntryText(entry_.pdbId, signature.pdbId);
  } else {
    CopyEntryText(entry_.pdbPath, module.CVData);
    FormatPdbId(module.PdbSig70, module.PdbAge, entry_.pdbId);
  }
}

void DbgHelpStackWalker::ResolveSymbolName(uint64_t pc, bool* reloaded) {
  auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL64*>(symbolBuffer_.get());
  auto lookUp = [&] {
    std::memset(symbol, 0, kSymbolBufferSize);
    symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
    symbol->MaxNameLength = kMaxSymbolName;
    DWORD64 displacement = 0;
    return functions_->SymGetSymFromAddr64(process_, pc, &displacement, symbol) != FALSE;
  };
  bool found = lookUp();
  if (!found && !*reloaded) {
    *reloaded = true;
    LoadProcessModules(true);
    found = lookUp();
  }
  if (found) {
    CopyEntryText(entry_.name, symbol->Name);
    functions_->UnDecorateSymbolName(symbol->Name, entry_.undecoratedName, sizeof(entry_.undecoratedName), 0);
    if (entry_.undecoratedName[0] == '\0') {
      functions_->UnDecorateSymbolName(symbol->Name, entry_.undecoratedName, sizeof(entry_.undecoratedName),
                                       UNDNAME_NAME_ONLY);
    }
  } else {
    OnDbgHelpError("SymGetSymFromAddr64", GetLastError(), pc);
  }
}

void DbgHelpStackWalker::ResolveSourceLine(uint64_t pc) {
  if (functions_->SymGetLineFromAddr64 == nullptr) return;
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof(line);
  DWORD displacement = 0;
  if (functions_->SymGetLineFromAddr64(process_, pc, &displacement, &line)) {
    entry_.lineNumber = line.LineNumber;
    CopyEntryText(entry_.lineFileName, line.FileName);
  }
}

bool DbgHelpStackWalker::FormatCallstackLine(uint32_t type, CallstackEntry& entry, char (&line)[1024]) {
  if (type == 2 || entry.pc == 0) return false;
  if (entry.undecoratedName[0] != '\0') CopyEntryText(entry.name, entry.undecoratedName);
  if (entry.name[0] == '\0') CopyEntryText(entry.name, "(function-name not available)");
  if (entry.moduleName[0] == '\0') CopyEntryText(entry.moduleName, "(<unknown>)");
  const void* pc = reinterpret_cast<const void*>(entry.pc);
  if (entry.lineFileName[0] != '\0') {
    snprintf(line, sizeof(line), "0x%p (%s) [%s:%d] %s \n", pc, entry.moduleName, entry.lineFileName,
             static_cast<int>(entry.lineNumber), entry.name);
  } else {
    snprintf(line, sizeof(line), "0x%p (%s) %s\n", pc, entry.moduleName, entry.name);
  }
  return true;
}

void DbgHelpStackWalker::OutputFormatted(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  OnOutputText(text);
}

void DbgHelpStackWalker::OnSymbolsInitialized(const char* searchPath, uint32_t symbolOptions, const char* userName) {
  OutputFormatted("SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n", searchPath,
                  static_cast<int>(symbolOptions), userName);
  const OsVersion& version = ProcessOsVersion();
  if (version.known) {
    OutputFormatted("OS-Version: %d.%d.%d\n", static_cast<int>(version.major), static_cast<int>(version.minor), 0);
  }
}

void DbgHelpStackWalker::OnModuleLoaded(const char* imagePath, const char* moduleName, uint64_t base, uint32_t size,
                                        uint32_t result, const char* symbolType, const char* pdbName,
                                        uint64_t fileVersion) {
  const void* address = reinterpret_cast<const void*>(base);
  if (fileVersion == 0) {
    OutputFormatted("%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s'\n", imagePath, moduleName, address,
                    static_cast<int>(size), static_cast<int>(result), symbolType, pdbName);
    return;
  }
  OutputFormatted("%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s', fileVersion: %d.%d.%d.%d\n",
                  imagePath, moduleName, address, static_cast<int>(size), static_cast<int>(result), symbolType,
                  pdbName, static_cast<int>(fileVersion >> 48), static_cast<int>((fileVersion >> 32) & 0xFFFF),
                  static_cast<int>((fileVersion >> 16) & 0xFFFF), static_cast<int>(fileVersion & 0xFFFF));
}

void DbgHelpStackWalker::OnCallstackEntry(uint32_t type, CallstackEntry& entry) {
  char line[1024];
  if (FormatCallstackLine(type, entry, line)) OnOutputText(line);
}

void DbgHelpStackWalker::OnDbgHelpError(const char* function, uint32_t error, uint64_t address) {
  OutputFormatted("ERROR: %s, GetLastError: %d (Address: %p)\n", function, static_cast<int>(error),
                  reinterpret_cast<const void*>(address));
}

void DbgHelpStackWalker::OnOutputText(const char* text) { OutputDebugStringA(text); }

bool DbgHelpStackWalker::ResolveFrameOverride(uint64_t, CallstackEntry&) { return false; }
