#include "PlatformDependent/Win/KorvoCrashHandler/ProcessCrash.h"

// Until the crash record is read, a crash is only acknowledged: the game is
// told it was handled and attach mode ends.
int ProcessCrash(uint32_t, HANDLE, uint64_t, const CrashHandlerConfig&, bool, bool, bool, HANDLE responseEvent) {
  SetEvent(responseEvent);
  return 0;
}
