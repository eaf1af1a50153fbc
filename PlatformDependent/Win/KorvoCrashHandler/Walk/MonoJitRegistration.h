#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"

class CrashStackWalker;

// The reader's JIT tables as virtual modules of the walker's symbol session,
// and the function-entry callback that unwinds through them, for one crash.
// The session is never ended (see DbgHelpStackWalker) and would keep both
// for the rest of the run: a later crash would unwind with a callback into a
// freed reader, and modules left behind would refuse the same range again
// or hide a library loaded into it since. So when the registration goes,
// its modules are unloaded and the callback answers nothing.
class MonoJitRegistration {
 public:
  // Neither the reader nor the walker is owned; both outlive this. What
  // fails is written to the walker's text output.
  MonoJitRegistration(HANDLE process, const OutOfProcessMono::Reader& reader, CrashStackWalker& walker);
  ~MonoJitRegistration();
  MonoJitRegistration(const MonoJitRegistration&) = delete;
  MonoJitRegistration& operator=(const MonoJitRegistration&) = delete;

 private:
  HANDLE process_;
  HMODULE library_;
  std::vector<uint64_t> loadedBases_;
};

// The callback the symbol engine is given: the reader of the registration
// alive, if any, finds the entry (`context` is unused). The library keeps a
// session's callback with no documented way to take it back.
PVOID CALLBACK RegisteredJitFunctionEntry(HANDLE process, ULONG64 address, ULONG64 context);
