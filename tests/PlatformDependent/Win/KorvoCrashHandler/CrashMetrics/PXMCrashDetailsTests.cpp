/*
 * Drives a PXMCrashDetails through the order in which a stack walk reports to it: exception info
 * first, then a thread begin, its callstack entries and the thread end. Each accepted entry must
 * land in two parallel sets of records, one with hashed names and one with plain names, and the
 * tests compare the two index by index. The later tests cover the fields that arrive outside the
 * walk: the error list, the job id and the timestamp. Hashing needs an open HashContext, so tests
 * that pass a null one only look at what remains without it.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMCrashDetails.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <string>

#include "tests/support/StdoutCapture.h"

namespace {

// Every native entry carries the same pdbId, and GetModuleKey prefers that id, so all of them fall
// into one module record whatever their pc or name.
CallstackEntry NativeEntry(uint64_t pc, const char* name) {
  CallstackEntry entry;
  entry.pc = pc;
  entry.imageBase = 0x140000000;
  CopyEntryText(entry.name, name);
  CopyEntryText(entry.moduleName, "Game");
  CopyEntryText(entry.loadedImageName, "C:\\Game\\Game.exe");
  CopyEntryText(entry.pdbId, "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71");
  return entry;
}

// pdbId and moduleName are left unset, so the module key of a managed entry comes from
// managedImagePath.
CallstackEntry ManagedEntry(uint64_t pc, const char* name) {
  CallstackEntry entry;
  entry.pc = pc;
  entry.isManaged = 1;
  CopyEntryText(entry.name, name);
  CopyEntryText(entry.managedImagePath, "C:\\Game\\Managed\\Assembly-CSharp.dll");
  return entry;
}

// The braces zero the whole block, so fields not set here reach SetExceptionInfo as zero rather
// than as stack garbage.
CrashDataBlock Record() {
  CrashDataBlock record{};
  record.threadId = 4242;
  record.exceptionRecord.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.exceptionRecord.ExceptionAddress = reinterpret_cast<void*>(0x140001234);
  return record;
}

// A listener over an opened provider, its crashing thread recorded.
struct Listener {
  // Members are initialised in declaration order and details takes this pointer, so context has to
  // stay declared before it.
  HashContext* context = OpenHashContext();
  PXMCrashDetails details{context};
  Listener() { details.SetExceptionInfo(Record()); }
  ~Listener() { CloseHashContext(&context); }

  void Feed(uint32_t type, CallstackEntry entry) { details.OnCallstackEntry(type, entry); }
  // Index 0 exists because the constructor has already called SetExceptionInfo, which adds one
  // thread record to each set.
  const ThreadInfoData& Hashed() const { return details.details().hashedThreads[0]; }
  const ThreadInfoData& Plain() const { return details.details().plainThreads[0]; }
};

TEST(PXMCrashDetails, ExceptionInfoStartsBothThreadRecords) {
  Listener listener;
  for (const ThreadInfoData* thread : {&listener.Hashed(), &listener.Plain()}) {
    EXPECT_EQ(thread->thread_id, 4242u);
    EXPECT_EQ(thread->exception_code, 0xC0000005u);
    EXPECT_EQ(thread->exception_address, 0x140001234u);
    EXPECT_TRUE(thread->stacktrace.empty());
  }
}

// Four entries are fed for the crashing thread but three frames are expected, because the end
// marker adds none. OnThreadEnd closes the thread, and the thread that follows is not flagged as
// crashing, so its frame must not become a fourth.
TEST(PXMCrashDetails, CrashingThreadFramesShareOneRecordPerModule) {
  Listener listener;
  listener.details.OnThreadBegin(0, "Thread 4242", true);
  listener.Feed(StackWalkListener::kFirstFrame, NativeEntry(0x140001234, "Game::Crash"));
  listener.Feed(StackWalkListener::kNextFrame, ManagedEntry(0x7FF612340010, "Game.Player.Update"));
  listener.Feed(StackWalkListener::kNextFrame, NativeEntry(0x140005678, "Game::Main"));
  listener.Feed(StackWalkListener::kEndMarker, NativeEntry(0, ""));
  listener.details.OnThreadEnd();
  // After the crashing thread, nothing is taken.
  listener.details.OnThreadBegin(1, "Thread 1", false);
  listener.Feed(StackWalkListener::kFirstFrame, NativeEntry(0x140009999, "Other::Wait"));
  listener.details.OnThreadEnd();

  const CrashDetailsData& d = listener.details.details();
  ASSERT_EQ(d.hashedModules.size(), 2u);
  ASSERT_EQ(d.plainModules.size(), 2u);
  EXPECT_EQ(d.plainModules[0].code_file.ToStd(), "Game.exe");
  EXPECT_EQ(d.plainModules[1].code_file.ToStd(), "Assembly-CSharp.dll");
  // The hash is taken over the bare file name, not the full managed path, so the same assembly
  // hashes alike wherever it is installed.
  EXPECT_EQ(d.hashedModules[1].code_file.view(), HashIdentifier(*listener.context, "Assembly-CSharp.dll").view());
  EXPECT_EQ(d.hashedModules[1].index, 1u);

  const char* plainNames[] = {"Game::Crash", "Game.Player.Update", "Game::Main"};
  // The first and third frames share a pdbId and so point at module 0; the managed frame between
  // them has its own key and gets module 1. Both sets use the same indexes.
  const uint32_t moduleIndexes[] = {0, 1, 0};
  ASSERT_EQ(listener.Plain().stacktrace.size(), 3u);
  ASSERT_EQ(listener.Hashed().stacktrace.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listener.Plain().stacktrace[i].function_name.ToStd(), plainNames[i]);
    EXPECT_EQ(listener.Plain().stacktrace[i].module_index, moduleIndexes[i]);
    EXPECT_EQ(listener.Hashed().stacktrace[i].module_index, moduleIndexes[i]);
  }
  // A native function name is left out of the hashed record, while the managed name in the next
  // frame is kept as a hash. The plain record holds both as text.
  EXPECT_TRUE(listener.Hashed().stacktrace[0].function_name.empty());
  EXPECT_EQ(listener.Hashed().stacktrace[1].function_name.view(),
            HashIdentifier(*listener.context, "Game.Player.Update").view());
}

TEST(PXMCrashDetails, ModuleKeys) {
  struct Case {
    const char* pdbId;
    const char* managedImagePath;
    const char* moduleName;
    const char* key;
  };
  // The rows walk down the order of preference: pdbId, then managedImagePath, then moduleName. The
  // first row fills all three and must yield the pdbId.
  const Case cases[] = {
      {"3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71", "C:/M/A.dll", "Game", "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71"},
      {"", "C:/M/A.dll", "Game", "C:/M/A.dll"},
      {"", "", "Game", "Game"},
      // Modules without a signature must not all share the zero id.
      {"000000000000000000000000000000000", "", "kernel32", "kernel32"},
      {"000000000000000000000000000000001", "", "kernel32", "000000000000000000000000000000001"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    CallstackEntry entry;
    CopyEntryText(entry.pdbId, c.pdbId);
    CopyEntryText(entry.managedImagePath, c.managedImagePath);
    CopyEntryText(entry.moduleName, c.moduleName);
    EXPECT_EQ(GetModuleKey(entry).ToStd(), c.key) << c.pdbId << " " << c.managedImagePath << " " << c.moduleName;
  }
}

// Taking frames depends on a begin with the crashing flag. The first two entries come before such
// a begin and are dropped, the entry without a key is dropped with a warning, and only the last
// one is stored, which gives one frame and one module.
TEST(PXMCrashDetails, FramesOutsideTheCrashingThreadOrWithoutKeyAddNothing) {
  Listener listener;
  listener.Feed(StackWalkListener::kFirstFrame, NativeEntry(0x140001234, "Game::Crash"));
  listener.details.OnThreadBegin(0, "Thread 1", false);
  listener.Feed(StackWalkListener::kFirstFrame, NativeEntry(0x140001234, "Game::Crash"));
  // A second begin without the flag does not clear it.
  listener.details.OnThreadBegin(0, "Thread 4242", true);
  listener.details.OnThreadBegin(1, "Thread 1", false);
  // With no pdbId, managed path or module name there is no key to file the frame under. The
  // warning prints imageBase instead, padded to 16 hex digits, so 0xABC0 appears as
  // 000000000000abc0.
  CallstackEntry unknown;
  unknown.pc = 0x1000;
  unknown.imageBase = 0xABC0;
  StdoutCapture capture;
  listener.Feed(StackWalkListener::kFirstFrame, unknown);
  EXPECT_EQ(capture.Finish(), "WARNING: PXMCrashDetails::OnCallstackEntry: No valid key for entry: 000000000000abc0\n");
  // This frame is accepted although the first frame of the thread was rejected, so one bad entry
  // does not end the walk.
  listener.Feed(StackWalkListener::kNextFrame, NativeEntry(0x140005678, "Game::Main"));

  EXPECT_EQ(listener.Plain().stacktrace.size(), 1u);
  EXPECT_EQ(listener.details.details().plainModules.size(), 1u);
}

// The hashed module and frame are still added without a context, only with empty names. That keeps
// the indexes of the hashed and plain sets in step.
TEST(PXMCrashDetails, WithoutAProviderHashedNamesStayEmpty) {
  PXMCrashDetails details(nullptr);
  details.SetExceptionInfo(Record());
  details.OnThreadBegin(0, "Thread 4242", true);
  CallstackEntry entry = ManagedEntry(0x7FF612340010, "Game.Player.Update");
  // The capture only keeps console output out of the test log; its text is not checked.
  StdoutCapture capture;
  details.OnCallstackEntry(StackWalkListener::kFirstFrame, entry);
  capture.Finish();
  EXPECT_TRUE(details.details().hashedModules[0].code_file.empty());
  EXPECT_TRUE(details.details().hashedThreads[0].stacktrace[0].function_name.empty());
  EXPECT_EQ(details.details().plainThreads[0].stacktrace[0].function_name.ToStd(), "Game.Player.Update");
}

TEST(PXMCrashDetails, TheFiveNewestErrorsAreKept) {
  PXMCrashDetails details(nullptr);
  for (const char* tag : {"t1", "t2", "t3", "t4", "t5", "t6"}) details.AddError(tag);
  std::string kept;
  for (const EngineString& tag : details.details().errors) kept += tag.ToStd() + " ";
  EXPECT_EQ(kept, "t2 t3 t4 t5 t6 ");

  // A record read back with more than five keeps only the newest too.
  ReadCrashDetails(R"({"errors":["a","b","c","d","e","f","g"]})", details.details());
  // Seven entries are read back and this makes eight, so a single call has to drop three of them,
  // a, b and c. Removing just one entry per call would leave seven.
  details.AddError("h");
  kept.clear();
  for (const EngineString& tag : details.details().errors) kept += tag.ToStd() + " ";
  EXPECT_EQ(kept, "d e f g h ");
}

TEST(PXMCrashDetails, JobIdComesFromTheEnvironment) {
  for (const wchar_t* jobId : {L"farm-job-77", static_cast<const wchar_t*>(nullptr)}) {
    SCOPED_TRACE(jobId ? "set" : "not set");
    // A null value deletes the variable, and that call fails when the variable does not exist, so
    // its result only counts when a value is being set.
    ASSERT_TRUE(SetEnvironmentVariableW(L"KENDRY_JOB_ID", jobId) || jobId == nullptr);
    // The details object is built and initialised after the environment is changed, so that it
    // sees the value of this pass.
    PXMCrashDetails details(nullptr);
    details.InitializeDetails();
    const std::string text = SerializeCrashDetails(details.details()).ToStd();
    if (jobId) {
      EXPECT_NE(text.find(R"("ci":{"job_id":"farm-job-77"})"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("\"ci\""), std::string::npos) << text;
    }
  }
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // run later.
  SetEnvironmentVariableW(L"KENDRY_JOB_ID", nullptr);
}

TEST(PXMCrashDetails, TimestampIsMillisecondsSince1970) {
  PXMCrashDetails details(nullptr);
  details.InitializeDetails();
  // std::time counts whole seconds, so now can lie up to a second below a timestamp taken just
  // before it. The one-minute margin on both sides absorbs that, yet a value in seconds or one
  // counted from another epoch would still fall outside.
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  EXPECT_GT(details.details().timestamp + 60000, now);
  EXPECT_LT(details.details().timestamp, now + 60000);
}

}  // namespace
