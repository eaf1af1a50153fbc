/*
 * Checks how the crash handler hands its uploads to a second copy of itself, from the quoting of
 * one argument up to a whole run with real processes. Command lines built by the handler's
 * functions are compared as text or split again by the Windows parser, which shows what a started
 * program would receive. The header tests write into a temporary folder of their own and read the
 * file back. The last test caches a report, stops a handler and then looks at what reached the
 * receiver and what is left on disk.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadHandOff.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Attach/AttachMode.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/GzipCompress.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineQuoting.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PendingCrashFolder.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/TempFolderOverride.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestGame.h"

namespace {

// CommandLineToArgvW returns one block that holds both the pointers and the texts, so the
// arguments are copied into strings before LocalFree releases it. It reads the first argument by
// simpler rules, without backslash escapes, so a text under test must not come first.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> split(arguments, arguments + count);
  LocalFree(arguments);
  return split;
}

TEST(CommandLineQuoting, EveryArgumentReadsBackWhole) {
  const std::wstring arguments[] = {L"",
                                    L"plain",
                                    L"with blank",
                                    L"C:\\Program Files\\Korvo\\",
                                    L"trailing\\\\",
                                    L"inner \"quote\"",
                                    L"\\\"escaped\\\\\"",
                                    L"http://x/\" --no-delete \"pxmFile=C:\\y\\",
                                    L"tab\there"};
  for (const std::wstring& argument : arguments) {
    SCOPED_TRACE(StdWideToUTF8(argument));
    // The word after the argument shows whether its closing quote was read as one: if not, last
    // would be swallowed and the split would give 2 parts instead of 3.
    const std::vector<std::wstring> split =
        SplitCommandLine(L"program.exe " + QuoteCommandLineArgument(argument) + L" last");
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[1], argument);
    EXPECT_EQ(split[2], L"last");
  }
}

TEST(UploadCommandLine, PassesTheRemainingArgumentsAndTheSettings) {
  std::vector<std::wstring> storage = {L"C:\\Program Files\\Korvo\\KorvoCrashHandler64.exe", L"1234", L"5678"};
  std::vector<wchar_t*> arguments;
  // The pointers lead into the strings of storage, so storage must not grow or change while
  // arguments is in use.
  for (std::wstring& argument : storage) arguments.push_back(argument.data());
  CrashHandlerConfig config;
  // Only known switches are picked out of the raw line, and by exact case: --enable-file-log is
  // passed on, while --CONSOLE, --attach and --terminate are not. The ids come from the argument
  // array.
  const wchar_t* raw = L"KorvoCrashHandler64.exe --attach 1234 --terminate 5678 --enable-file-log --CONSOLE";

  // With default settings the address argument is still written, with nothing after its equals
  // sign, but the backup argument is left out. The line ends in a blank.
  EXPECT_EQ(BuildUploadCommandLine(3, arguments.data(), raw, config),
            L"\"C:\\Program Files\\Korvo\\KorvoCrashHandler64.exe\" \"1234\" \"5678\" --enable-file-log \"pxmUrl=\" ");

  config.pxmUrl = "https://metrics.invalid/v1/events";
  config.pxmBackupFilePath = "C:\\backup\\pxm.json";
  EXPECT_EQ(BuildUploadCommandLine(3, arguments.data(), L"x --console --wait-for-debugger", config),
            L"\"C:\\Program Files\\Korvo\\KorvoCrashHandler64.exe\" \"1234\" \"5678\" --console --wait-for-debugger "
            L"\"pxmUrl=https://metrics.invalid/v1/events\" \"pxmBackup=C:\\backup\\pxm.json\" ");
}

// The address and the backup path come from the game: whatever they hold,
// each stays one argument of the copy.
TEST(UploadCommandLine, GameTextsCannotAddArguments) {
  std::vector<std::wstring> storage = {L"C:\\Korvo\\KorvoCrashHandler64.exe", L"1234", L"5678"};
  std::vector<wchar_t*> arguments;
  for (std::wstring& argument : storage) arguments.push_back(argument.data());
  CrashHandlerConfig config;
  // Pasted in without escapes, the quote after the slash would end the argument and --no-delete
  // would become one of its own. The final backslash tests the closing quote as well.
  config.pxmUrl = "http://x/\" --no-delete \"y\\";
  config.pxmBackupFilePath = "C:\\dir\\\" pxmFile=C:\\other\\";
  const std::vector<std::wstring> split = SplitCommandLine(BuildUploadCommandLine(3, arguments.data(), L"", config));
  // Three arguments and two settings make 5; a text that broke out of its quotes would change the
  // count or the parts compared below.
  ASSERT_EQ(split.size(), 5u);
  EXPECT_EQ(split[0], storage[0]);
  EXPECT_EQ(split[3], L"pxmUrl=" + StdUTF8ToWide(config.pxmUrl));
  EXPECT_EQ(split[4], L"pxmBackup=" + StdUTF8ToWide(config.pxmBackupFilePath));
}

// The copy gets only what remains after attach mode took its options.
TEST(UploadCommandLine, AttachModeLeavesTheCountOfWhatRemains) {
  std::vector<std::wstring> storage = {L"KorvoCrashHandler64.exe", L"--terminate", L"4000000", L"--WAIT-FOR-USER",
                                       L"5678"};
  std::vector<wchar_t*> arguments;
  for (std::wstring& argument : storage) arguments.push_back(argument.data());
  int count = static_cast<int>(arguments.size());
  CrashHandlerConfig config;
  // The count is passed by reference and falls from 5 to 3, while the array is closed up in place:
  // both switches go, whatever their case, and the other entries keep their order. Entries from
  // index 3 on no longer count.
  RunAttachMode(count, arguments.data(), config);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(BuildUploadCommandLine(count, arguments.data(), L"", config),
            L"\"KorvoCrashHandler64.exe\" \"4000000\" \"5678\" \"pxmUrl=\" ");
}

// The fallback header goes to the temporary folder, which this test points
// at a folder of its own for the time it runs.
class FallbackHeader : public testing::Test {
 protected:
  std::wstring HeaderPath() const { return folder_.Child(L"KorvoPXMCrashes\\.header"); }

  // The order of these two members matters: temp_ is built from the path of folder_, and it is
  // destroyed first, so the override ends before the folder goes.
  TestFolder folder_;
  TempFolderOverride temp_{folder_.path()};
};

TEST_F(FallbackHeader, OnlyAValidHeaderLineIsSaved) {
  EXPECT_EQ(GetFallbackHeaderPath(), HeaderPath());
  const std::string valid = R"({"appid":"a1","userid":"u1","machineid":"m1","runmode":"player"})";
  // Just the text before the first line break is saved, with the extra runmode key kept as it
  // came.
  WriteFallbackHeader(valid + "\n{\"msg\":{}}");
  EXPECT_EQ(ReadFileText(HeaderPath()), valid);
  EXPECT_FALSE(PathExists(HeaderPath() + L".tmp"));

  // A missing machineid, an empty userid, text that is not JSON, and a complete header without a
  // line break after it. Each must leave the earlier header in place. The line breaks stand in
  // ordinary literals because a raw string would keep the backslash and the n as two characters.
  for (const char* text : {R"({"appid":"a2","userid":"u2"})"
                           "\n{}",
                           R"({"appid":"a2","userid":"","machineid":"m2"})"
                           "\n{}",
                           "not json\n{}", R"({"appid":"a2","userid":"u2","machineid":"m2"})"}) {
    SCOPED_TRACE(text);
    WriteFallbackHeader(text);
    EXPECT_EQ(ReadFileText(HeaderPath()), valid);
  }

  // A valid header does replace the saved one, so the refusals above come from their content and
  // not from a file that already exists.
  const std::string other = R"({"appid":"a3","userid":"u3","machineid":"m3"})";
  WriteFallbackHeader(other + "\nrest");
  EXPECT_EQ(ReadFileText(HeaderPath()), other);
}

// Run by ctest in a process whose files can't grow past 1 KiB (ulimit -f):
// the header's temporary file opens, and the write of a longer line fails.
TEST_F(FallbackHeader, FailedWriteLeavesNoTemporaryFile) {
  if (std::getenv("KORVO_FILE_SIZE_LIMITED") == nullptr) GTEST_SKIP() << "needs a file size limit";
  // The 8192 letters alone are eight times the limit of 1024 bytes, so the write can't complete.
  const std::string line = R"({"appid":"a1","userid":")" + std::string(8192, 'u') + R"(","machineid":"m1"})";
  WriteFallbackHeader(line + "\n{}");
  EXPECT_FALSE(PathExists(HeaderPath() + L".tmp"));
  EXPECT_FALSE(PathExists(HeaderPath()));
}

// The whole hand-off: a game stops its handler, which starts the upload copy
// with its own settings, and that copy delivers what was cached.
TEST(UploadHandOff, AttachModeStartsTheCopyThatDeliversCachedReports) {
  HttpReceiver receiver;
  ASSERT_TRUE(receiver.Connect()) << receiver.error();
  TestGame game;
  // Set before StartHandler, since a process receives its environment when it is created.
  game.SetHandlerEnvironment(L"KORVO_REPORTS_BASE_URL", StdUTF8ToWide(receiver.BaseUrl("ok")));

  CrashReport report;
  report.appid = "handoff-project";
  const EngineString json = SerializeCrashReport(report);
  std::vector<uint8_t> compressed;
  ASSERT_TRUE(GzipCompress(json.data(), json.size(), compressed));
  const std::wstring cached = game.CachedReportsFolder() + L"CrashReport2024-01-31_235959123.json.gz";
  ASSERT_EQ(WriteCachedReport(compressed, cached, "handoff-project"), kReportOk);

  HandlerOptions options;
  options.extraArguments = {L"--terminate"};
  ASSERT_TRUE(game.StartHandler(options));
  // Were this address not quoted whole, the copy would keep what it
  // delivered.
  ASSERT_TRUE(game.Send({"SetAnalyticsURL", "https://metrics.invalid/\" --no-delete \""}));
  ASSERT_TRUE(game.Sync());
  game.SignalTerminate();
  EXPECT_EQ(game.WaitForExit(), 0u);
  // The copy can outlive the handler that started it, so the exit above does not mean that the
  // upload is over. Without this wait the checks below could run before the report arrives or is
  // deleted.
  ASSERT_TRUE(game.WaitForHandlerChildren());

  const auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v2/projects/handoff-project/reports");
  ASSERT_EQ(requests[0].files.size(), 1u);
  EXPECT_TRUE(requests[0].files[0].gzipJsonOk);
  // The deletion also shows that --no-delete inside the address did not reach the copy as an
  // option.
  EXPECT_FALSE(PathExists(cached));
  EXPECT_FALSE(PathExists(GetSidecarPath(cached)));
}

}  // namespace
