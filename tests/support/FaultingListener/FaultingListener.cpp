// The tests' build of the handler only: with KORVO_TEST_WALK_FAULT_AT_FRAME=N
// a crash's walk gets a listener that writes through a null pointer at the
// Nth frame of the whole walk, so a test can show that a fault ends only that
// thread's walk.
#include <cstdlib>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/TestWalkListener.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/EnvironmentVariable.h"
#include "Runtime/Startup/InitCleanupNode.h"

namespace {

class FaultingListener final : public StackWalkListener {
 public:
  FaultingListener() {
    const std::wstring frame = GetEnvironmentVariableText(L"KORVO_TEST_WALK_FAULT_AT_FRAME");
    faultAt_ = frame.empty() ? 0 : std::wcstoul(frame.c_str(), nullptr, 10);
  }
  bool armed() const { return faultAt_ != 0; }

  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char*) override {}
  void OnCallstackEntry(uint32_t type, CallstackEntry&) override {
    if (type != kEndMarker && ++frames_ == faultAt_) *static_cast<volatile int*>(nullptr) = 0;
  }
  void OnThreadBegin(uint32_t, const char*, bool) override {}
  void OnThreadEnd() override {}
  bool ReadsNativeSymbolNames() const override { return false; }
  bool ReadsWalkerOutput() const override { return false; }

 private:
  unsigned long faultAt_ = 0;
  unsigned long frames_ = 0;
};

// Read again and counted from the first frame for every crash.
StackWalkListener* FaultingListenerForCrash() {
  static FaultingListener listener;
  listener = FaultingListener();
  return listener.armed() ? &listener : nullptr;
}

InitCleanupNode gFaultingListenerNode{0, nullptr, [](void*) { InstallTestWalkListenerHook(FaultingListenerForCrash); },
                                      [](void*) { InstallTestWalkListenerHook(nullptr); }};
InitCleanupRegistration gFaultingListenerRegistration(gFaultingListenerNode);

}  // namespace
