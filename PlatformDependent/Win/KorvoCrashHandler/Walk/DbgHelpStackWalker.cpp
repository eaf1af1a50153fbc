#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpStackWalker.h"

// After windows.h, which it needs.
#include <psapi.h>

#include <cstring>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/FrameCollection.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/ModuleFileVersion.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/ProcessModules.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/WalkerText.h"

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
constexpr DWORD kContextFull = 0x10000B;

// Indexed by the library's SYM_TYPE value, so the order must follow that enumeration; SymPdb is 3
// and gives PDB.
const char* const kSymbolTypeTexts[] = {"-nosymbols-", "COFF", "CV",  "PDB",    "-exported-",
                                        "-deferred-",  "SYM",  "DIA", "Virtual"};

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

// Returns false only when the library cannot be loaded or bound. Errors of the session itself are
// reported and passed over, because the process may still have one open from an earlier walker or
// module load.
bool DbgHelpStackWalker::InitDbgHelp(const char* searchPath) {
  if (!LoadDbgHelpFunctions(*functions_)) return false;
  searchPath_ = searchPath != nullptr ? searchPath : "";
  char searchPathRead[kTextCapacity] = {};
  DWORD symbolOptions = 0;
  {
    ReentrantLockScope lock(DbgHelpLock());
    // FALSE stops the library from enumerating modules itself; LoadModule registers them one at a
    // time.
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
  // Gives for example .;C:\work;C:\game;C:\Windows;C:\Windows\system32; where C:\work is the
  // working folder and C:\game that of the target's executable.
  std::string path = ".;";
  char text[kTextCapacity];
  const DWORD current = GetCurrentDirectoryA(sizeof(text), text);
  // A result at or above the buffer size means the text did not fit; that folder is then left out,
  // as with the two look-ups below.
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
  auto registerModule = [&](const char* imagePath, const char* moduleName, uint64_t base, uint32_t size) {
    RegisterModule(imagePath, moduleName, base, size);
  };
  // Only the fallback reports the modules it could not register.
  auto registerReportingErrors = [&](const char* imagePath, const char* moduleName, uint64_t base, uint32_t size) {
    const uint32_t result = RegisterModule(imagePath, moduleName, base, size);
    if (result != 0) OnDbgHelpError("LoadModule", result, 0);
  };
  const bool listed = EnumerateModulesWithToolHelp(processId_, registerModule) ||
                      EnumerateModulesWithPsapi(process_, registerReportingErrors);
  if (listed) modulesLoaded_ = true;
  return listed;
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
  // The library refuses a record size it does not know, so the newer one is offered first. When
  // only 584 is accepted, the fields beyond it, such as LoadedPdbName and CVData, keep the zeros
  // of the cleared buffer.
  for (DWORD size : {kModuleRecordSize, kOldModuleRecordSize}) {
    std::memset(scratch, 0, sizeof(scratch));
    auto* record = reinterpret_cast<IMAGEHLP_MODULE64*>(scratch);
    record->SizeOfStruct = size;
    if (functions_->SymGetModuleInfo64(process, address, record)) {
      std::memcpy(module, scratch, sizeof(*module));
      return true;
    }
  }
  // Replaces the library's own code, so the error ResolveNativeFrame reports for an unknown module
  // is this one.
  SetLastError(kDllInitFailed);
  return false;
}

bool DbgHelpStackWalker::WalkCallstack(HANDLE thread) {
  uint64_t addresses[kMaxWalkFrames] = {};
  uint32_t count = 0;
  if (CollectFrames(addresses, &count, thread)) return ResolveFrames(addresses, count);
  if (count > 0) ResolveFrames(addresses, count);
  OnOutputText("<Missing stacktrace information>\n");
  return false;
}

// Clearing the handle makes a second call do nothing, which matters because GuardedStackWalk calls
// this after a fault that may have struck before or after the normal resume.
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
    const char* failure = nullptr;
    const bool collected = CollectFramesInProcess(context, addresses, count, &failure);
    if (!collected) OnOutputText(failure);
    ResumeSuspendedThread();
    return collected;
  }
  if (functions_ == nullptr || functions_->library == nullptr) {
    ResumeSuspendedThread();
    SetLastError(kDllInitFailed);
    return false;
  }

  CollectFramesWithStackWalk(*functions_, process_, thread, context, maxRecursion_, addresses, count,
                             [&](uint64_t address) { OnDbgHelpError("Endless Callstack!", 0, address); });
  ResumeSuspendedThread();
  return true;
}

// Reports the addresses in order: type 0 for the first frame, 1 for the others, 2 for the end. The
// end is reported only when a zero address stops the loop or the list is empty, so a list without
// a gap finishes without it.
bool DbgHelpStackWalker::ResolveFrames(const uint64_t* addresses, uint32_t count) {
  entry_ = CallstackEntry();
  // A failure here is not final: as long as the library is loaded, frames are still reported, if
  // need be by address alone.
  if (!modulesLoaded_) LoadProcessModules(false);
  if (functions_ == nullptr || functions_->library == nullptr) {
    SetLastError(kDllInitFailed);
    return false;
  }
  // Held until the last frame is reported, so the OnCallstackEntry calls run under it;
  // LoadProcessModules takes it again from within.
  ReentrantLockScope lock(DbgHelpLock());
  if (symbolBuffer_ == nullptr) symbolBuffer_ = std::make_unique<uint8_t[]>(kSymbolBufferSize);
  const bool withNames = WantsNativeSymbolNames();
  // Shared by all frames, so a walk reloads the modules at most once, however many addresses stay
  // unknown.
  bool reloaded = false;
  uint32_t index = 0;
  for (; index < count && addresses[index] != 0; ++index) {
    const uint64_t pc = addresses[index];
    entry_ = CallstackEntry();
    entry_.pc = pc;
    // The override goes first; when it returns true, the native look-ups are skipped and the entry
    // is reported as the override left it.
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
  // A missing symbol may lie in a module loaded after the registration, so the modules are read
  // again once before giving up.
  if (!found && !*reloaded) {
    *reloaded = true;
    LoadProcessModules(true);
    found = lookUp();
  }
  if (found) {
    CopyEntryText(entry_.name, symbol->Name);
    functions_->UnDecorateSymbolName(symbol->Name, entry_.undecoratedName, sizeof(entry_.undecoratedName), 0);
    // Full undecoration can give nothing; the name-only form is then tried, and if that is empty
    // too, FormatCallstackLine falls back to the raw name.
    if (entry_.undecoratedName[0] == '\0') {
      functions_->UnDecorateSymbolName(symbol->Name, entry_.undecoratedName, sizeof(entry_.undecoratedName),
                                       UNDNAME_NAME_ONLY);
    }
  } else {
    OnDbgHelpError("SymGetSymFromAddr64", GetLastError(), pc);
  }
}

// Leaves the line fields empty when the function is missing or finds nothing, and
// FormatCallstackLine then prints the form without file and line.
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

void DbgHelpStackWalker::OnSymbolsInitialized(const char* searchPath, uint32_t symbolOptions, const char* userName) {
  WalkerLine line;
  FormatSymbolsInitializedLine(line, searchPath, symbolOptions, userName);
  OnOutputText(line);
  if (FormatOsVersionLine(line)) OnOutputText(line);
}

void DbgHelpStackWalker::OnModuleLoaded(const char* imagePath, const char* moduleName, uint64_t base, uint32_t size,
                                        uint32_t result, const char* symbolType, const char* pdbName,
                                        uint64_t fileVersion) {
  WalkerLine line;
  FormatModuleLine(line, imagePath, moduleName, base, size, result, symbolType, pdbName, fileVersion);
  OnOutputText(line);
}

void DbgHelpStackWalker::OnCallstackEntry(uint32_t type, CallstackEntry& entry) {
  WalkerLine line;
  if (FormatCallstackLine(type, entry, line)) OnOutputText(line);
}

void DbgHelpStackWalker::OnDbgHelpError(const char* function, uint32_t error, uint64_t address) {
  WalkerLine line;
  FormatDbgHelpErrorLine(line, function, error, address);
  OnOutputText(line);
}

void DbgHelpStackWalker::OnOutputText(const char* text) { OutputDebugStringA(text); }

// False leaves the frame to ResolveNativeFrame.
bool DbgHelpStackWalker::ResolveFrameOverride(uint64_t, CallstackEntry&) { return false; }
