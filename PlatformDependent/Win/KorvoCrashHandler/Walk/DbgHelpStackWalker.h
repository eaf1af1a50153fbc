#pragma once

#include <windows.h>

// After windows.h, which it needs.
#include <dbghelp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CallstackEntry.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpFunctions.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/FrameCollection.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"

// Symbolized call stacks of the threads of another process, through the
// debug-help library bound at run time. Every frame of a walk goes to
// OnCallstackEntry; the base class writes text lines to the debugger
// output, subclasses send them elsewhere.
class DbgHelpStackWalker {
 public:
  // Read each module's file version for the module lines.
  static constexpr uint32_t kOptionFileVersion = 0x08;
  // Build a symbol search path from the working, the target's and the
  // system folders.
  static constexpr uint32_t kOptionBuildSearchPath = 0x10;

  // `process` is not owned; it needs read and query rights.
  DbgHelpStackWalker(HANDLE process, uint32_t processId, uint32_t options, int32_t maxRecursion);
  virtual ~DbgHelpStackWalker();
  DbgHelpStackWalker(const DbgHelpStackWalker&) = delete;
  DbgHelpStackWalker& operator=(const DbgHelpStackWalker&) = delete;

  // Loads the library when needed, opens the symbol session and registers
  // every module of the target (again with `reload`).
  bool LoadProcessModules(bool reload);
  // Collects and resolves the frames of one thread of the target (a handle
  // with suspend, get-context and query rights).
  bool WalkCallstack(HANDLE thread);

  // The steps of LoadProcessModules and WalkCallstack.
  bool InitDbgHelp(const char* searchPath);
  // 0, or the Win32 error of the failed registration.
  uint32_t LoadModule(HANDLE process, const char* imagePath, const char* moduleName, uint64_t base, uint32_t size);
  bool GetModuleInfo(HANDLE process, uint64_t address, IMAGEHLP_MODULE64* module);
  // Fills `addresses` (kMaxWalkFrames slots, zeroed) and `count`.
  bool CollectFrames(uint64_t* addresses, uint32_t* count, HANDLE thread);
  bool ResolveFrames(const uint64_t* addresses, uint32_t count);

  // The loaded debug-help library, null before LoadProcessModules or when
  // none loaded: whoever adds to this walker's symbol session binds its
  // further functions from it.
  HMODULE library() const { return functions_ != nullptr ? functions_->library : nullptr; }
  // Whether a symbol session for the target is open: this walker's, or an
  // earlier one's that it joined. Sessions stay open until the handler ends.
  bool HasSymbolSession() const { return sessionOpen_; }
  HANDLE process() const { return process_; }

  // Resumes the thread that CollectFrames holds suspended, if any: a guard
  // that caught a fault inside the walk skipped the resume.
  void ResumeSuspendedThread();

 protected:
  virtual void OnSymbolsInitialized(const char* searchPath, uint32_t symbolOptions, const char* userName);
  virtual void OnModuleLoaded(const char* imagePath, const char* moduleName, uint64_t base, uint32_t size,
                              uint32_t result, const char* symbolType, const char* pdbName, uint64_t fileVersion);
  // Type 0 for the first frame, 1 for each later one, 2 for the end marker.
  virtual void OnCallstackEntry(uint32_t type, CallstackEntry& entry);
  virtual void OnDbgHelpError(const char* function, uint32_t error, uint64_t address);
  virtual void OnOutputText(const char* text);
  // True when the entry was resolved here and needs no native look-ups.
  virtual bool ResolveFrameOverride(uint64_t pc, CallstackEntry& entry);
  // Whether frames get their symbol names and source lines; asked once per
  // resolving pass. The base class writes them in its lines.
  virtual bool WantsNativeSymbolNames() const { return true; }
  // Whether the module lines get their file versions (with option 0x08);
  // asked once per module. The base class writes the lines.
  virtual bool WantsModuleFileVersions() const { return true; }

 private:
  std::string BuildSearchPath();
  // LoadModule, unless an earlier pass registered the module: registering it
  // again costs as much as the first time (its file version included) and
  // changes nothing. Only a registration that succeeded counts, so a reload
  // tries a failed one again. 0 or the error, as LoadModule.
  uint32_t RegisterModule(const char* imagePath, const char* moduleName, uint64_t base, uint32_t size);
  // `reloaded`: whether this pass has reloaded the module list.
  void ResolveNativeFrame(uint64_t pc, bool withNames, bool* reloaded);
  void ResolveSymbolName(uint64_t pc, bool* reloaded);
  void ResolveSourceLine(uint64_t pc);
  // The module's PDB id and path; from the image's own CodeView record when
  // the library gives no id (its symbols are deferred, or it is Wine's).
  void ResolveModulePdb(const IMAGEHLP_MODULE64& module);

  std::unique_ptr<DbgHelpFunctions> functions_;
  HANDLE process_;
  uint32_t processId_;
  uint32_t options_;
  int32_t maxRecursion_;
  bool modulesLoaded_ = false;
  bool sessionOpen_ = false;
  std::string searchPath_;
  std::unordered_set<uint64_t> registeredBases_;
  // Each image's CodeView record by module base, read once per walker.
  std::unordered_map<uint64_t, PdbSignature> imageSignatures_;
  HANDLE suspendedThread_ = nullptr;
  // One record for every frame of a walk, and the symbol look-up's buffer;
  // members, so that a fault inside a walk leaks neither.
  CallstackEntry entry_;
  std::unique_ptr<uint8_t[]> symbolBuffer_;
};

// The text of a module record's SymType, null for values it has none for.
const char* SymbolTypeText(uint32_t symType);
