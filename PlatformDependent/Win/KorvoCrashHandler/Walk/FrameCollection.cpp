#include "PlatformDependent/Win/KorvoCrashHandler/Walk/FrameCollection.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/EndlessStackRule.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/GuardedCall.h"

namespace {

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

// StackWalk64's memory reader: ReadProcessMemory of the target.
BOOL CALLBACK ReadTargetMemory(HANDLE process, DWORD64 address, PVOID buffer, DWORD size, LPDWORD bytesRead) {
  SIZE_T read = 0;
  const BOOL result = ReadProcessMemory(process, reinterpret_cast<const void*>(address), buffer, size, &read);
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(read);
  return result;
}

}  // namespace

void CollectFramesWithStackWalk(const DbgHelpFunctions& functions, HANDLE process, HANDLE thread,
                                const CONTEXT& context, int32_t maxRecursion, uint64_t* addresses, uint32_t* count,
                                const std::function<void(uint64_t address)>& onEndless) {
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rsp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  // StackWalk64 moves this one copy from frame to frame.
  alignas(16) CONTEXT walked = context;
  EndlessStackRule endless(maxRecursion);
  ReentrantLockScope lock(DbgHelpLock());
  for (uint32_t step = 0; step < kMaxWalkFrames; ++step) {
    if (!functions.StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &walked, ReadTargetMemory,
                               functions.SymFunctionTableAccess64, functions.SymGetModuleBase64, nullptr)) {
      break;
    }
    if (!endless.Accept(frame.AddrPC.Offset, frame.AddrReturn.Offset)) {
      onEndless(frame.AddrPC.Offset);
      break;
    }
    if (frame.AddrPC.Offset != 0) addresses[step] = frame.AddrPC.Offset;
    *count = step + 1;
  }
}

bool CollectFramesInProcess(const CONTEXT& captured, uint64_t* addresses, uint32_t* count, const char** failure) {
  alignas(16) CONTEXT context = captured;
  DWORD64 imageBase = 0;
  if (RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr) == nullptr) {
    // A leaf function: its return address is on top of the stack.
    context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
    context.Rsp += 8;
  }
  uint32_t stored = 0;
  while (stored < kMaxWalkFrames && context.Rip != 0) {
    addresses[stored++] = context.Rip;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function == nullptr) {
      *failure = "RtlLookupFunctionEntry returned NULL function. Aborting stack walk.\n";
      *count = stored;
      return false;
    }
    UnwindStep step{&context, imageBase, function};
    if (RunGuarded(UnwindOneFrame, &step) == static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION)) {
      *failure = "RtlVirtualUnwind produced an access violation. Aborting stack walk.\n";
      *count = stored;
      return false;
    }
  }
  *count = stored;
  return true;
}
