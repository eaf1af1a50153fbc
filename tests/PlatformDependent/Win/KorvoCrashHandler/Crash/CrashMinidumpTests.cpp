#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashMinidump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFolder.h"

namespace {

CrashDataBlock OwnRecord() {
  CrashDataBlock record{};
  record.threadId = GetCurrentThreadId();
  RtlCaptureContext(&record.context);
  record.exceptionRecord.ExceptionCode = EXCEPTION_BREAKPOINT;
  record.exceptionRecord.ExceptionAddress = reinterpret_cast<void*>(record.context.Rip);
  return record;
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

TEST(CrashMinidump, WritesADumpOfAProcess) {
  TestFolder folder;
  CrashDataBlock record = OwnRecord();
  const std::wstring dump = folder.Child(L"crash.dmp");
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  ASSERT_NE(process, nullptr);
  StdoutCapture capture;
  EXPECT_EQ(WriteCrashMinidump(process, dump, record, false), 0);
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
  const int code = WriteCrashMinidump(process, folder.Child(L"missing\\crash.dmp"), record, false);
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
  game.CloseInput();
  ASSERT_TRUE(game.Wait(60000));

  TestFolder folder;
  CrashDataBlock record = OwnRecord();
  const std::wstring dump = folder.Child(L"crash.dmp");
  StdoutCapture capture;
  const int code = WriteCrashMinidump(game.process(), dump, record, false);
  capture.Finish();
  EXPECT_NE(code, 0);
  EXPECT_LT(code, 0) << "an HRESULT-style failure";
  EXPECT_EQ(GetFileAttributesW(dump.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
