#include "PlatformDependent/Win/KorvoCrashHandler/Walk/GuardedCall.h"

#include <windows.h>
#include <excpt.h>

// The code of the exception the filter accepted, per thread: a guard runs
// on the thread that faulted.
static __thread uint32_t caughtCode;

__attribute__((used)) static LONG WINAPI AcceptEveryException(EXCEPTION_POINTERS* pointers, void* frame) {
  (void)frame;
  caughtCode = (uint32_t)pointers->ExceptionRecord->ExceptionCode;
  return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((noinline)) uint32_t RunGuarded(void (*function)(void* context), void* context) {
  // Both ways out reach the code after __except1: a normal return with
  // `returned` set, an unwound exception without. Memory, not registers,
  // survives the unwind.
  volatile int returned = 0;
  __try1(AcceptEveryException) {
    function(context);
    returned = 1;
  }
  __except1 {
  }
  return returned ? 0 : caughtCode;
}
