/*
 * Checks that RunGuarded calls a function with one pointer argument and returns the code of the
 * exception that ended it, or 0 after a normal return. The counters passed to the callbacks show
 * how far each one ran.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/GuardedCall.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

int gInnerCounter = 0;

void WriteThroughNull(void* counter) {
  ++*static_cast<int*>(counter);
  *static_cast<volatile int*>(nullptr) = 1;
  // Would take the counter to 2 if execution went on after the fault; the test expects 1.
  ++*static_cast<int*>(counter);
}

void Raise(void* code) { RaiseException(*static_cast<DWORD*>(code), 0, 0, nullptr); }

void Return(void* counter) { ++*static_cast<int*>(counter); }

TEST(GuardedCall, CatchesFaultsAndRaisedCodesAndPassesNormalReturns) {
  int counter = 0;
  EXPECT_EQ(RunGuarded(WriteThroughNull, &counter), static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(counter, 1);
  DWORD code = 0xE0001234;
  EXPECT_EQ(RunGuarded(Raise, &code), 0xE0001234u);
  EXPECT_EQ(RunGuarded(Return, &counter), 0u);
  // One from the faulting call before its fault, one from Return.
  EXPECT_EQ(counter, 2);
  // Guards nest: the inner one takes the fault.
  struct Nested {
    static void Run(void* inner) { *static_cast<uint32_t*>(inner) = RunGuarded(WriteThroughNull, &gInnerCounter); }
  };
  uint32_t inner = 0;
  EXPECT_EQ(RunGuarded(Nested::Run, &inner), 0u);
  EXPECT_EQ(inner, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
}

}  // namespace
