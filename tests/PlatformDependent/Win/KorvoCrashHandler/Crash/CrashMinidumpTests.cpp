#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashMinidump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFolder.h"
#include "tests/support/WaitingGame.h"

namespace {

// Thread id, registers and exception address come from the calling thread, and the address equals
// the captured instruction pointer, so the parts of the record agree with one another.
CrashDataBlock OwnRecord() {
  CrashDataBlock record{};
  record.threadId = GetCurrentThreadId();
  RtlCaptureContext(&record.context);
  record.exceptionRecord.ExceptionCode = EXCEPTION_BREAKPOINT;
  record.exceptionRecord.ExceptionAddress = reinterpret_cast<void*>(record.context.Rip);
  return record;
}

// A missing file also gives 0, so a size above zero proves both that the file exists and that it
// has contents.
uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The high half is widened before the shift, because a 32-bit value cannot be shifted by 32. A
  // high part of 1 and a low part of 5 give 4,294,967,301.
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

TEST(CrashMinidump, WritesADumpOfAProcess) {
  TestFolder folder;
  CrashDataBlock record = OwnRecord();
  const std::wstring dump = folder.Child(L"crash.dmp");
  // A real handle is opened, as for another process, in place of the pseudo handle that
  // GetCurrentProcess returns.
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  ASSERT_NE(process, nullptr);
  StdoutCapture capture;
  EXPECT_EQ(WriteCrashMinidump(process, dump, record), 0);
  EXPECT_NE(capture.Finish().find("writing minidump"), std::string::npos);
  CloseHandle(process);
  EXPECT_GT(FileSize(dump), 0u);
}

TEST(CrashMinidump, AFileThatCannotBeCreatedGivesItsOwnError) {
  TestFolder folder;
  CrashDataBlock record = OwnRecord();
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  ASSERT_NE(process, nullptr);
  StdoutCapture capture;
  // The folder named missing is not created on demand, unlike with WriteWholeFile, so the error of
  // the failed file creation is returned.
  const int code = WriteCrashMinidump(process, folder.Child(L"missing\\crash.dmp"), record);
  CloseHandle(process);
  EXPECT_EQ(static_cast<uint32_t>(code), 0x80070003u);  // the path was not found
  // Nothing was attempted, so nothing was announced.
  EXPECT_EQ(capture.Finish().find("writing minidump"), std::string::npos);
}

TEST(CrashMinidump, AFailedDumpIsDeletedAndNeverReportsZero) {
  // A game that has already ended cannot be dumped.
  ChildProcess game;
  ChildProcess::Options options;
  options.arguments = {L"exit-after-input", L"0"};
  options.pipeStandardInput = true;
  ASSERT_TRUE(game.Start(SiblingProgramPath(L"KorvoTestGame.exe"), options));
  // Closing the input lets the game end. Its handle stays valid after the wait, so the dump fails
  // because of the ended process and not because of a bad handle.
  game.CloseInput();
  ASSERT_TRUE(game.Wait(60000));

  TestFolder folder;
  CrashDataBlock record = OwnRecord();
  const std::wstring dump = folder.Child(L"crash.dmp");
  StdoutCapture capture;
  const int code = WriteCrashMinidump(game.process(), dump, record);
  capture.Finish();
  EXPECT_NE(code, 0);
  // A failure HRESULT has its top bit set, which makes it negative as an int.
  EXPECT_LT(code, 0) << "an HRESULT-style failure";
  // The file is created before the dump is written into it, so a failed dump must remove it again
  // or an unusable file would be left behind.
  EXPECT_EQ(GetFileAttributesW(dump.c_str()), INVALID_FILE_ATTRIBUTES);
}

class FrameCounter final : public StackWalkListener {
 public:
  int frames = 0;
  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char*) override {}
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override {
    if (type != kEndMarker && entry.moduleName[0] != '(') ++frames;
  }
  void OnThreadBegin(uint32_t, const char*, bool) override {}
  void OnThreadEnd() override {}
  bool ReadsNativeSymbolNames() const override { return false; }
  bool ReadsWalkerOutput() const override { return false; }
};

// The library answers TRUE to a second session request, so a dump that took
// that for its own would end the walker's session under it.
TEST(CrashMinidump, LeavesTheWalkersSymbolSessionOpen) {
  WaitingGame waiting;
  ASSERT_TRUE(waiting.started());
  ChildProcess& game = waiting.process();
  CrashStackWalker walker(game.process(), game.processId(), CrashStackWalker::kCrashOptions,
                          CrashStackWalker::kCrashMaxRecursion, nullptr);
  ASSERT_TRUE(walker.LoadProcessModules(false));
  // The session has to be open before the dump is written, or the walk below would prove nothing
  // about keeping it.
  ASSERT_TRUE(walker.HasSymbolSession());

  TestFolder folder;
  CrashDataBlock record = OwnRecord();
  StdoutCapture capture;
  EXPECT_EQ(WriteCrashMinidump(game.process(), folder.Child(L"crash.dmp"), record), 0);
  capture.Finish();

  GameThreads threads(game.processId());
  ASSERT_FALSE(threads.handles().empty());
  FrameCounter counter;
  // The walker was made without a listener, so the counter must be set before the walk for frames
  // to be counted.
  walker.SetListener(&counter);
  EXPECT_TRUE(walker.WalkCallstack(threads.handles()[0]));
  EXPECT_GT(counter.frames, 2) << "the session is still there";
}

}  // namespace
