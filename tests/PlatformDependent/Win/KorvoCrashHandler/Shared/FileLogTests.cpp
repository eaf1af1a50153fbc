#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileLog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestGame.h"

namespace {

constexpr size_t kTimestampLength = 20;  // YYYY-MM-DD_HHMMSSmmm
constexpr int64_t kHundredNanosecondsPerSecond = 10000000;

// A log folder of its own and a temporary folder that is the test's too.
struct LogFixture {
  TestFolder folder;
  std::wstring logs = folder.Child(L"logs");
  ScopedEnvironment temp{L"TMP", folder.path().c_str()};
  ScopedEnvironment logsDir{L"KORVO_CRASH_HANDLER_LOGS_DIR", logs.c_str()};
};

void SetLastWriteSecondsAgo(const std::wstring& path, int64_t seconds) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time;
  time.LowPart = now.dwLowDateTime;
  time.HighPart = now.dwHighDateTime;
  time.QuadPart -= static_cast<uint64_t>(seconds * kHundredNanosecondsPerSecond);
  FILETIME written = {time.LowPart, time.HighPart};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << GetLastError();
  CloseHandle(file);
}

// The stored folder, the path's shape, and the folder made with every level.
TEST(FileLog, FolderFromTheEnvironmentOrTheTemporaryFolder) {
  TestFolder folder;
  ScopedEnvironment temp(L"TMP", folder.path().c_str());
  const std::wstring fallback = folder.path() + L"\\KorvoCrashHandlerLogs";
  const std::wstring nested = folder.Child(L"a\\b\\logs");
  const std::wstring tooLong(300, L'y');
  std::wstring longest = folder.Child(L"l");
  longest.append(259 - longest.size(), L'x');
  struct Case {
    const char* name;
    const wchar_t* value;
    std::wstring expected;
  };
  const Case cases[] = {
      {"unset", nullptr, fallback},
      {"empty", L"", fallback},
      {"two missing levels", nested.c_str(), nested},
      {"259 characters", longest.c_str(), longest},
      {"300 characters", tooLong.c_str(), fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment logsDir(L"KORVO_CRASH_HANDLER_LOGS_DIR", c.value);
    FileLog log;
    const std::wstring path = MakeLogFilePath(log, L"attach");
    EXPECT_EQ(log.folder, c.expected);
    EXPECT_EQ(GetFileAttributesW(c.expected.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    const std::wstring head =
        c.expected + L"\\KorvoCrashHandler_attach_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    ASSERT_EQ(path.size(), head.size() + kTimestampLength + 4) << StdWideToUTF8(path);
    EXPECT_EQ(path.substr(0, head.size()), head);
    EXPECT_EQ(path.substr(path.size() - 4), L".log");
    EXPECT_FALSE(PathExists(path));
  }
}

TEST(FileLog, LinesReachTheFileAndStandardOutputAndTheFileGoesUnlessKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    LogFixture fixture;
    FileLog log;
    StdoutCapture capture;
    OpenFileLog(log, L"upload");
    ASSERT_EQ(ConsolePrintHook, &WriteLogText);
    ConsolePrintf("first line\n");
    ConsolePrintf("%s %d\n", "second", 2);
    if (keep) SetKeepLogFile();
    const std::wstring path = log.path;
    CloseFileLog(log);
    EXPECT_EQ(ConsolePrintHook, nullptr);
    ConsolePrintf("after the close\n");
    EXPECT_EQ(capture.Finish(), "first line\nsecond 2\nafter the close\n");

    EXPECT_EQ(FolderEntries(fixture.logs).size(), keep ? 1u : 0u);
    if (keep) {
      EXPECT_EQ(ReadFileText(path), "first line\r\nsecond 2\r\n");
    }
  }
}

// Nothing reaches the flag of a log that is not open, and nothing carries
// it over to the next one.
TEST(FileLog, KeepWithoutAnOpenLogDoesNothing) {
  LogFixture fixture;
  SetKeepLogFile();
  FileLog log;
  OpenFileLog(log, L"attach");
  CloseFileLog(log);
  EXPECT_FALSE(log.keepLogFile);
  EXPECT_TRUE(FolderEntries(fixture.logs).empty());
}

// The log folder's name is taken by a file: no log, no hook, no message,
// and the file is left alone.
TEST(FileLog, FolderThatCannotBeMadeLeavesOnlyStandardOutput) {
  LogFixture fixture;
  WriteFileBytes(fixture.logs, {'x'});
  FileLog log;
  OpenFileLog(log, L"attach");
  EXPECT_EQ(log.stream, nullptr);
  EXPECT_EQ(ConsolePrintHook, nullptr);
  StdoutCapture capture;
  ConsolePrintf("still printed\n");
  SetKeepLogFile();
  CloseFileLog(log);
  EXPECT_EQ(capture.Finish(), "still printed\n");
  EXPECT_EQ(ReadFileText(fixture.logs), "x");
}

TEST(FileLog, OldLogFilesGoByAgeAndFoldersStay) {
  LogFixture fixture;
  CreateDirectoryW(fixture.logs.c_str(), nullptr);
  struct Entry {
    const wchar_t* name;
    bool folder;
    int64_t age;
    bool stays;
  };
  const Entry entries[] = {
      {L"KorvoCrashHandler_upload_1_x.log", false, 2 * 86400, false},
      {L"KorvoCrashHandler_attach_2_y.log", false, 3600, true},
      {L"KorvoCrashHandler_upload_3_z.log", true, 2 * 86400, true},
      {L"KorvoCrashHandler_upload_4.txt", false, 2 * 86400, true},
      {L"other.log", false, 2 * 86400, true},
  };
  for (const Entry& entry : entries) {
    const std::wstring path = fixture.logs + L"\\" + entry.name;
    if (entry.folder) {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    } else {
      WriteFileBytes(path, {'o', 'l', 'd'});
    }
    SetLastWriteSecondsAgo(path, entry.age);
  }

  FileLog log;
  OpenFileLog(log, L"upload");
  const std::wstring own = log.path;
  SetKeepLogFile();
  CloseFileLog(log);

  for (const Entry& entry : entries) {
    EXPECT_EQ(PathExists(fixture.logs + L"\\" + entry.name), entry.stays) << StdWideToUTF8(entry.name);
  }
  EXPECT_TRUE(PathExists(own));
}

// Lines printed from several threads at once each arrive whole.
TEST(FileLog, ConcurrentLinesArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  LogFixture fixture;
  FileLog log;
  StdoutCapture capture;
  OpenFileLog(log, L"attach");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) ConsolePrintf("thread %d line %03d of the concurrent test\n", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  SetKeepLogFile();
  const std::wstring path = log.path;
  CloseFileLog(log);
  capture.Finish();

  const std::string text = ReadFileText(path);
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    int thread = -1;
    int number = -1;
    char tail[64] = {};
    ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d of the %63[a-z ]", &thread, &number, tail), 3) << line;
    EXPECT_EQ(std::string(tail), "concurrent test") << line;
    ++lines;
    at = end + 2;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

// The handler's own runs. The log word comes from the raw command line,
// case-sensitively, whatever mode runs; a run that never ends normally
// leaves its log behind.
TEST(FileLogRun, TheLogWordAndTheFirstLinesOfARun) {
  struct Case {
    std::vector<std::wstring> arguments;
    const char* word;
  };
  const Case cases[] = {
      {{L"--attach", L"--enable-file-log", L"--wait-for-debugger", L"1234", L"5678"}, "attach"},
      {{L"--ATTACH", L"--ENABLE-FILE-LOG", L"--wait-for-debugger", L"1234", L"5678"}, "upload"},
      {{L"--enable-file-log", L"--wait-for-debugger"}, "upload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    TestFolder folder;
    ChildProcess handler;
    ChildProcess::Options options;
    options.arguments = c.arguments;
    options.environment = {{L"KORVO_CRASH_HANDLER_LOGS_DIR", folder.Child(L"logs")}};
    ASSERT_TRUE(handler.Start(SiblingProgramPath(L"KorvoCrashHandler64.exe"), options));
    ASSERT_TRUE(handler.WaitForOutput("[CRASH HANDLER] Waiting for debugger...\n", TestGame::kPatienceMs));
    const std::vector<std::wstring> logs = FolderEntries(folder.Child(L"logs"));
    handler.Terminate(7);
    ASSERT_EQ(logs.size(), 1u);
    const std::string name = StdWideToUTF8(logs[0]);
    const std::string head =
        std::string("KorvoCrashHandler_") + c.word + "_" + std::to_string(handler.processId()) + "_";
    EXPECT_EQ(name.substr(0, head.size()), head) << name;
    EXPECT_EQ(ReadFileText(folder.Child(L"logs\\" + logs[0])), "[CRASH HANDLER] Waiting for debugger...\r\n");
  }
}

// Ended by the game without a crash: the attach log goes, and so does the
// log of the upload copy, which cleans the folder when it opens its own.
TEST(FileLogRun, AttachRunWithoutACrashLeavesNoLog) {
  TestGame game;
  HandlerOptions options;
  options.extraArguments = {L"--enable-file-log"};
  ASSERT_TRUE(game.StartHandler(options));
  ASSERT_TRUE(game.Sync());
  const std::wstring logs = game.folder().Child(L"logs");
  ASSERT_EQ(FolderEntries(logs, L"KorvoCrashHandler_attach_*.log").size(), 1u);
  const std::wstring old = logs + L"\\KorvoCrashHandler_upload_1_x.log";
  const std::wstring recent = logs + L"\\KorvoCrashHandler_upload_2_x.log";
  for (const auto& [path, age] : {std::pair{old, 2 * 86400}, std::pair{recent, 3600}}) {
    WriteFileBytes(path, {'o', 'l', 'd'});
    SetLastWriteSecondsAgo(path, age);
  }

  game.SignalTerminate();
  EXPECT_EQ(game.WaitForExit(), 0u);
  ASSERT_TRUE(game.WaitForHandlerChildren());
  EXPECT_EQ(FolderEntries(logs), std::vector<std::wstring>{L"KorvoCrashHandler_upload_2_x.log"});
}

}  // namespace
