/*
 * Runs real threads through PlatformThread and checks their name, priority, exit code, stop flag
 * and handle lifetime, then the timer that Sleep keeps for each thread. A Probe carries data
 * between a test and its thread: the entry functions either record what they see or block until
 * the test sets the release event. Handle tests hold a duplicate of the handle, which keeps the
 * object alive so that they can tell whether the original was closed.
 */
#include "PlatformDependent/Win/Modules/NativeKernel/Threads/PlatformThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "tests/support/ThreadDescription.h"


namespace {

// Whether handle still names the object that reference names. Once closed,
// a handle's value may be given to another object meanwhile.
bool NamesSameObject(HANDLE handle, HANDLE reference) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  // Looked up once, at run time. Where the export is absent, a handle that is still open counts as
  // a match.
  static const auto compare =
      reinterpret_cast<Compare>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
  DWORD flags;
  if (!GetHandleInformation(handle, &flags)) return false;
  return compare ? compare(handle, reference) : true;
}

// The copy is a reference of its own: it stays valid after the original is closed, and the caller
// must close it. Null means the duplication failed.
HANDLE Duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return copy;
}

// Must outlive the thread that uses it. The result fields are plain, so a test reads them only
// after the thread's handle is signalled. The event is manual-reset and stays set once released.
struct Probe {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int platformLevel = 0;
  std::wstring name;
  bool ran = false;
  ~Probe() { CloseHandle(release); }
};

// Reads name and level from inside the thread, so both must be in place before the entry runs. The
// 7 lets the test see that the return value becomes the exit code.
unsigned RecordThread(void* data) {
  auto* probe = static_cast<Probe*>(data);
  probe->platformLevel = GetThreadPriority(GetCurrentThread());
  probe->name = ThreadDescription(GetCurrentThread());
  probe->ran = true;
  return 7;
}

unsigned WaitForRelease(void* data) {
  WaitForSingleObject(static_cast<Probe*>(data)->release, INFINITE);
  return 0;
}

TEST(PlatformThread, RunsTheEntryWithItsNameAndPriority) {
  struct Case {
    int32_t priority;
    int platformLevel;
  };
  // Levels 4 and 5 share the highest platform priority, yet priority() must still return the
  // number that was set.
  const Case cases[] = {{0, THREAD_PRIORITY_LOWEST},  {1, THREAD_PRIORITY_BELOW_NORMAL},
                        {2, THREAD_PRIORITY_NORMAL},  {3, THREAD_PRIORITY_ABOVE_NORMAL},
                        {4, THREAD_PRIORITY_HIGHEST}, {5, THREAD_PRIORITY_HIGHEST}};
  for (const Case& c : cases) {
    Probe probe;
    PlatformThread thread;
    thread.SetName("ReadAsyncQueue Thread");
    thread.SetPriority(c.priority);
    thread.Run(RecordThread, &probe);
    ASSERT_EQ(WaitForSingleObject(thread.handle(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(probe.ran);
    DWORD exitCode = 0;
    GetExitCodeThread(thread.handle(), &exitCode);
    EXPECT_EQ(exitCode, 7u);
    EXPECT_EQ(probe.platformLevel, c.platformLevel) << c.priority;
    EXPECT_EQ(probe.name, L"ReadAsyncQueue Thread");
    EXPECT_EQ(thread.priority(), c.priority);
  }
}

TEST(PlatformThread, RunClearsTheStopRequest) {
  Probe probe;
  PlatformThread thread;
  thread.RequestStop();
  EXPECT_TRUE(thread.IsStopRequested());
  // The entry blocks on the event, so the thread is certain to be running when the two checks
  // below are made.
  thread.Run(WaitForRelease, &probe);
  EXPECT_FALSE(thread.IsStopRequested());
  EXPECT_TRUE(thread.IsRunning());
  SetEvent(probe.release);
  ASSERT_EQ(WaitForSingleObject(thread.handle(), 10000), WAIT_OBJECT_0);
}

// The thread outlives its PlatformThread: it must neither touch freed memory
// nor leak its handle.
TEST(PlatformThread, DestroyedWhileRunningClosesTheHandleWhenTheThreadEnds) {
  Probe probe;
  auto thread = std::make_unique<PlatformThread>();
  thread->Run(WaitForRelease, &probe);
  const HANDLE original = thread->handle();
  // Taken before the object is destroyed, as handle() cannot be asked afterwards.
  const HANDLE watch = Duplicate(original);
  ASSERT_NE(watch, nullptr);
  thread.reset();

  // The thread is still blocked here, so its handle has to be open although the object is gone.
  EXPECT_TRUE(NamesSameObject(original, watch));
  SetEvent(probe.release);
  ASSERT_EQ(WaitForSingleObject(watch, 10000), WAIT_OBJECT_0);
  // Checked straight after the wait, so the handle must be closed by the time the thread object is
  // signalled.
  EXPECT_FALSE(NamesSameObject(original, watch));
  CloseHandle(watch);
}

TEST(PlatformThread, EndedThreadHandleIsClosedWithTheObject) {
  Probe probe;
  HANDLE original, watch;
  {
    PlatformThread thread;
    thread.Run(RecordThread, &probe);
    original = thread.handle();
    watch = Duplicate(original);
    ASSERT_EQ(WaitForSingleObject(original, 10000), WAIT_OBJECT_0);
    while (thread.IsRunning()) SwitchToThread();
    // The end of the thread alone does not close the handle; leaving this scope does.
    EXPECT_TRUE(NamesSameObject(original, watch));
  }
  EXPECT_FALSE(NamesSameObject(original, watch));
  CloseHandle(watch);
}

TEST(PlatformThread, SleepMakesItsTimerOnlyForRealWaits) {
  // Each case on a fresh thread, whose timer state starts clear.
  struct Case {
    double seconds;
    bool makesTimer;
  };
  const Case cases[] = {{0.0, false},
                        {std::numeric_limits<double>::quiet_NaN(), false},
                        {-1.0, false},
                        {0.0004, true},
                        {0.002, true}};
  for (const Case& c : cases) {
    HANDLE timer = nullptr, watch = nullptr;
    double elapsed = -1;
    // The timer belongs to the thread that slept, so it is read and duplicated there. The join
    // then lets the test see whether thread exit closed it.
    std::thread([&] {
      LARGE_INTEGER frequency, start, end;
      QueryPerformanceFrequency(&frequency);
      QueryPerformanceCounter(&start);
      PlatformThread::Sleep(c.seconds);
      QueryPerformanceCounter(&end);
      elapsed = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
      timer = PlatformThread::CurrentThreadSleepTimer();
      if (timer) watch = Duplicate(timer);
    }).join();
    EXPECT_EQ(timer != nullptr, c.makesTimer) << c.seconds;
    if (timer) {
      EXPECT_FALSE(NamesSameObject(timer, watch)) << "closed at thread exit";
      CloseHandle(watch);
    }
    EXPECT_LT(elapsed, 5.0) << c.seconds;
    // A 2 ms sleep may end early, but not before 1.4 ms.
    if (c.seconds == 0.002) {
      EXPECT_GE(elapsed, 0.0014);
    }
  }
}

}  // namespace
