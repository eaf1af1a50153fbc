#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"

CrashStackWalker::CrashStackWalker(HANDLE process, uint32_t processId, uint32_t options, int32_t maxRecursion,
                                   OutOfProcessMono::Reader* monoReader)
    : process_(process),
      processId_(processId),
      options_(options),
      maxRecursion_(maxRecursion),
      monoReader_(monoReader) {}

bool CrashStackWalker::LoadProcessModules(bool) { return false; }

bool CrashStackWalker::WalkCallstack(HANDLE) { return false; }

void CrashStackWalker::OnOutputText(const char* text) {
  if (listener_ != nullptr) listener_->OnWalkerOutput(text);
}

bool GuardedStackWalk(CrashStackWalker& walker, HANDLE thread) {
  walker.WalkCallstack(thread);
  return true;
}
