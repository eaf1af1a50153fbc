#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"

#include <exception>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/GuardedCall.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Logging/Win32Error.h"

namespace {

struct GuardedWalk {
  CrashStackWalker* walker;
  HANDLE thread;
  bool walked;
  uint32_t thrownCode;
};

// Only C++ exceptions are caught here; a fault goes on to the structured
// handler around this frame, which knows its code.
void WalkCatchingThrows(void* argument) {
  GuardedWalk& walk = *static_cast<GuardedWalk*>(argument);
  try {
    walk.walked = walk.walker->WalkCallstack(walk.thread);
  } catch (const OutOfProcessMono::ReadException&) {
    walk.thrownCode = kCppExceptionCode;
  } catch (const std::exception&) {
    walk.thrownCode = kCppExceptionCode;
  }
}

}  // namespace

CrashStackWalker::CrashStackWalker(HANDLE process, uint32_t processId, uint32_t options, int32_t maxRecursion,
                                   OutOfProcessMono::Reader* monoReader)
    : DbgHelpStackWalker(process, processId, options, maxRecursion), monoReader_(monoReader) {}

void CrashStackWalker::OnOutputText(const char* text) {
  if (listener_ != nullptr) listener_->OnWalkerOutput(text);
}

void CrashStackWalker::OnCallstackEntry(uint32_t type, CallstackEntry& entry) {
  // The base call comes first: it sends the formatted line through OnOutputText and, while
  // formatting, replaces the name by the undecorated one and fills an empty name or module with a
  // placeholder, so the listener gets the altered entry.
  DbgHelpStackWalker::OnCallstackEntry(type, entry);
  if (listener_ != nullptr) listener_->OnCallstackEntry(type, entry);
}

void CrashStackWalker::OnDbgHelpError(const char* function, uint32_t error, uint64_t address) {
  if (listener_ == nullptr) return;
  std::string text = Win32ErrorToString(error).ToStd();
  // Cuts what follows the last period, such as a line break; a text without one goes out whole.
  const size_t period = text.rfind('.');
  if (period != std::string::npos) text.resize(period + 1);
  listener_->OnWalkerError(function, text.c_str(), address);
}

bool CrashStackWalker::ResolveFrameOverride(uint64_t pc, CallstackEntry& entry) {
  return monoReader_ != nullptr && monoReader_->ResolveMonoFrame(pc, entry);
}

bool CrashStackWalker::WantsNativeSymbolNames() const {
  return listener_ != nullptr && listener_->ReadsNativeSymbolNames();
}

bool CrashStackWalker::WantsModuleFileVersions() const {
  return listener_ != nullptr && listener_->ReadsWalkerOutput();
}

bool GuardedStackWalk(CrashStackWalker& walker, HANDLE thread, bool* walked) {
  // A fault skips the scopes that would release the lock and resume the
  // thread; both are put right here.
  const uint32_t lockDepth = DbgHelpLockDepth();
  GuardedWalk walk{&walker, thread, false, 0};
  uint32_t code = RunGuarded(WalkCatchingThrows, &walk);
  // A fault code from RunGuarded takes precedence; zero there leaves the code of a caught C++
  // exception, or zero when the walk ended by itself.
  if (code == 0) code = walk.thrownCode;
  if (walked != nullptr) *walked = code == 0 && walk.walked;
  if (code == 0) return true;
  RestoreDbgHelpLockDepth(lockDepth);
  walker.ResumeSuspendedThread();
  ConsolePrintf("Exception 0x%08X during stack walk\n", code);
  return false;
}
