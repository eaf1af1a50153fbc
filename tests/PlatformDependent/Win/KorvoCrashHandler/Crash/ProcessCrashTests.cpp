// The crash pipeline run by a handler attached to this test process, whose
// crash record lives in the test's own memory.
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProcessCrash.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashProcessingStage.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashDataBlock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CrashMetricsCheck.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/StubBugReporter.h"
#include "tests/support/TestCrashReportsRoot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestGame.h"

namespace {

// No process maps its first page.
constexpr uint64_t kUnreadableAddress = 0x10;

// Builds a record that agrees with what the handler checks: the magic, the size and the id of this
// process. Tests spoil or change single fields of it, so a failure can be put down to that one
// field. It is fatal by default; tests that want a non-fatal crash set flags to 0.
CrashDataBlock ValidRecord() {
  CrashDataBlock record{};
  record.magic = CrashDataBlock::kMagic;
  record.processId = GetCurrentProcessId();
  record.threadId = GetCurrentThreadId();
  record.size = CrashDataBlock::kSize;
  record.exceptionRecord.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  // Must come before the next statement, which copies Rip out of the captured context so that both
  // name the same instruction.
  RtlCaptureContext(&record.context);
  record.exceptionRecord.ExceptionAddress = reinterpret_cast<void*>(record.context.Rip);
  record.flags = CrashDataBlock::kFatalFlag;
  return record;
}

// Writes the bytes unchanged, since the file is opened in binary mode. The parent folder must
// already exist, because _wfopen creates only the file. A failed ASSERT leaves this helper but not
// the calling test.
void WriteText(const std::wstring& path, const std::string& text) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

// A handler attached to this process that crashes once the messages were
// taken, and the folder its crashes go to.
struct SelfCrash {
  TestGame game;
  // Built from game, so it has to stay declared after it: members are initialised in order of
  // declaration.
  std::wstring crashes = game.folder().Child(L"crashes");

  // Starts the handler, sends it the messages, signals the crash and returns everything the
  // handler printed until it exited. recordAddress points into this process, so the record must
  // stay alive until the call returns. With a fatal record that passes the checks, --terminate
  // would end the test process itself.
  std::string Run(uint64_t recordAddress, const std::vector<std::vector<std::string>>& messages,
                  const std::vector<std::wstring>& arguments, uint32_t* exitCode) {
    HandlerOptions options;
    options.recordAddress = recordAddress;
    options.extraArguments = arguments;
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
    // function returning a string.
    EXPECT_TRUE(game.StartHandler(options));
    // Sent before the caller's messages, so a test can override the folder by passing a
    // SetCrashReportPath of its own.
    EXPECT_TRUE(game.Send({"SetCrashReportPath", StdWideToUTF8(crashes)}));
    for (const auto& message : messages) EXPECT_TRUE(game.Send(message));
    // Has to precede the signal, or the crash could be handled before the settings and attachments
    // above have arrived.
    EXPECT_TRUE(game.Sync());
    game.SignalCrash();
    *exitCode = game.WaitForExit();
    return game.Output();
  }
};

// One way to make a record unusable, with the exit code and the line of output it must lead to.
struct RecordCase {
  const char* name;
  // A plain function pointer, so the lambdas given here cannot capture. Null leaves the record as
  // it is.
  void (*spoil)(CrashDataBlock& record);
  bool unreadable;
  // Unsigned, as a process exit code is. The log prints the same bits as signed: 0xFFFFFC81
  // appears as -895 and 0xFFFFFC82 as -894.
  uint32_t exitCode;
  std::string message;
};

// Each case runs a new handler on a new record. Passing --terminate is possible here only because
// the crash has to stop before that step; a record that slipped through the checks would take the
// test process down.
TEST(ProcessCrash, RecordsThatCannotBeReadOrFailACheckStopTheCrash) {
  const std::string pid = std::to_string(GetCurrentProcessId());
  // The offset of 4 must match the one that the "pid" case adds to the record.
  const std::string otherPid = std::to_string(GetCurrentProcessId() + 4);
  const RecordCase cases[] = {
      {"unreadable", nullptr, true, 0xFFFFFC81,
       "Failed to read PID " + pid + "'s memory at 0000000000000010 (2480 bytes)\n"},
      {"magic", [](CrashDataBlock& r) { r.magic = 0x1234; }, false, 0xFFFFFC82,
       "Crash data sent by PID " + pid + " is corrupt: expected magic '0x4b6f72766f434883' but got '0x1234'\n"},
      {"size", [](CrashDataBlock& r) { r.size = 2479; }, false, 0xFFFFFC82,
       "Crash data sent by PID " + pid + " is corrupt: expected size 2480 but got 2479\n"},
      {"pid", [](CrashDataBlock& r) { r.processId += 4; }, false, 0xFFFFFC82,
       "Crash data sent by PID " + pid + " is corrupt: expected to agree on PID but got " + otherPid + "\n"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrashDataBlock record = ValidRecord();
    if (c.spoil) c.spoil(record);
    SelfCrash crash;
    uint32_t exitCode = 0;
    // The unreadable case ignores the record and hands over an address in the first page, so
    // reading fails before any field can be checked.
    const uint64_t address = c.unreadable ? kUnreadableAddress : reinterpret_cast<uint64_t>(&record);
    const std::string output = crash.Run(address, {}, {L"--terminate"}, &exitCode);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // An error result: no upload copy is started.
    const std::string completed = "Crash handling completed with error code " +
                                  std::to_string(static_cast<int32_t>(c.exitCode)) + "\n";
    EXPECT_NE(output.find(completed), std::string::npos) << output;
    // This is the name of the first stage after the start, so its absence shows that the crash
    // stopped at the checks.
    EXPECT_EQ(output.find("Exception data populated"), std::string::npos) << output;
    // The handler's output ends once every program it started has ended.
    EXPECT_EQ(output.find("potential reports"), std::string::npos) << output;
    // A timeout of 0 only polls. The handler has exited by now, so an answer would already be
    // visible.
    EXPECT_EQ(WaitForSingleObject(crash.game.responseEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(FolderEntries(crash.crashes).empty());
    // Looks next to the configured folder as well, so a crash folder created in the wrong place is
    // noticed.
    EXPECT_TRUE(FolderEntries(crash.game.folder().path(), L"Crash_*").empty());
  }
}

// Two files named log.txt from different folders end up side by side, the second as log001.txt.
// The missing file is listed between them, which shows that the handler goes on to the next
// attachment after one it can't find.
TEST(ProcessCrash, AttachmentsAreCopiedWithUniqueNamesAndAMissingOneIsSkipped) {
  CrashDataBlock record = ValidRecord();
  SelfCrash crash;
  const std::wstring first = crash.game.folder().Child(L"a");
  const std::wstring second = crash.game.folder().Child(L"b");
  // The folders come first, since WriteText does not create them.
  CreateDirectoryW(first.c_str(), nullptr);
  CreateDirectoryW(second.c_str(), nullptr);
  WriteText(first + L"\\log.txt", "first log");
  WriteText(second + L"\\log.txt", "second log");
  const std::string missing = StdWideToUTF8(crash.game.folder().Child(L"missing.txt"));
  uint32_t exitCode = 0;
  const std::string output = crash.Run(reinterpret_cast<uint64_t>(&record),
                                       {{"AddFile", StdWideToUTF8(first + L"\\log.txt"), "first"},
                                        {"AddFile", missing, "gone"},
                                        {"AddFile", StdWideToUTF8(second + L"\\log.txt"), "second"}},
                                       {L"--skip-minidump-collection"}, &exitCode);
  // The missing attachment is reported in the output but does not change the exit code.
  EXPECT_EQ(exitCode, 0u);
  EXPECT_NE(output.find("Failed to find file \"" + missing + "\"\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[Timing] Completed stack walk and crash report generation: "), std::string::npos);
  // Not terminated: the fatal crash is answered.
  EXPECT_EQ(WaitForSingleObject(crash.game.responseEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));

  const std::vector<std::wstring> folders = FolderEntries(crash.crashes, L"Crash_*");
  ASSERT_EQ(folders.size(), 1u);
  const std::wstring folder = crash.crashes + L"\\" + folders[0];
  EXPECT_EQ(ReadFileText(folder + L"\\log.txt"), "first log");
  EXPECT_EQ(ReadFileText(folder + L"\\log001.txt"), "second log");
  // Just the two logs: the minidump was skipped and the missing file leaves nothing behind.
  EXPECT_EQ(FolderEntries(folder).size(), 2u);
}

// Neither the configured folder nor the temporary folder can hold the
// crash folder (both lie under a file): every output that needs it fails,
// says which file it was, and the crash still ends and is answered.
TEST(ProcessCrash, OutputsThatCannotBeWrittenAreReportedAndTheCrashStillEnds) {
  CrashDataBlock record = ValidRecord();
  SelfCrash crash;
  const std::wstring file = crash.game.folder().Child(L"file.txt");
  // A path below a regular file can never become a folder, so everything under blocked fails
  // without any change of access rights.
  WriteText(file, "a file, not a folder");
  const std::wstring blocked = file + L"\\sub";
  // Windows looks for the temporary folder in TMP and then in TEMP, so both have to point to the
  // blocked path.
  crash.game.SetHandlerEnvironment(L"TMP", blocked);
  crash.game.SetHandlerEnvironment(L"TEMP", blocked);
  // The source file exists and is readable, which leaves the destination as the only reason for
  // the copy to fail.
  const std::string attachment = StdWideToUTF8(crash.game.folder().Child(L"player.log"));
  WriteText(StdUTF8ToWide(attachment), "log");
  const std::string uncompressed = StdWideToUTF8(blocked + L"\\report.json");
  uint32_t exitCode = 0;
  // The first message replaces the usable folder that Run has already sent.
  const std::string output = crash.Run(reinterpret_cast<uint64_t>(&record),
                                       {{"SetCrashReportPath", StdWideToUTF8(blocked)},
                                        {"SetMetaData", "ReportJson", R"({"appid":"blocked"})"},
                                        {"SetVistarCrashFilePath", uncompressed},
                                        {"AddFile", attachment, "log"}},
                                       {}, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  // Just the beginning of the folder's name, as the rest differs from run to run. Messages that
  // continue after the name are therefore searched for in two pieces, such as the minidump line,
  // whose 80070003 is the HRESULT for a path that was not found.
  const std::string folder = StdWideToUTF8(blocked) + "\\Crash_";
  for (const std::string& text : std::vector<std::string>{
           "Couldn't create crash dump directory: " + folder, "Crash reporting disabled, skipping crash report caching.\n",
        "Could not write Vistar crash report to path: " + uncompressed + "\n",
        "Failed to generate minidump at '" + folder, "\\crash.dmp' (80070003)\n",
        "Failed to copy \"" + attachment + "\" to crash report folder at \"" + folder}) {
    EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
  }
  // Without a folder, caching is skipped from the start and not attempted, so its own failure line
  // must not appear.
  EXPECT_EQ(output.find("Failed to cache crash report"), std::string::npos) << output;
  // The stage marks that the minidump step is over, not that a dump was written: it appears here
  // although writing failed.
  EXPECT_NE(output.find("[Timing] Minidump collected: "), std::string::npos) << output;
  EXPECT_EQ(WaitForSingleObject(crash.game.responseEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

// Checks the order of the stages but does not rule out others between them. The stage for a
// generated report is not in the list because this crash has no report metadata.
TEST(ProcessCrash, StagesAreTimedInOrder) {
  CrashDataBlock record = ValidRecord();
  SelfCrash crash;
  uint32_t exitCode = 0;
  const std::string output =
      crash.Run(reinterpret_cast<uint64_t>(&record), {}, {L"--skip-minidump-collection"}, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  size_t at = 0;
  for (int stage : {kStageStarted, kStageExceptionData, kStageMonoStatus, kStageModulesLoaded,
                    kStageMinidumpSkipped, kStageCompleted}) {
    // Searches from the previous stage's position onwards, so a stage printed too early is not
    // found and fails the test.
    const size_t found = output.find(std::string("[Timing] ") + GetStageName(stage) + ": ", at);
    ASSERT_NE(found, std::string::npos) << GetStageName(stage) << "\n" << output;
    at = found;
  }
  // The first and the last match are at the same place, so the line is not printed twice.
  EXPECT_EQ(output.find("Skipping minidump collection as requested.\n"), output.rfind("Skipping minidump"));
}

// ProcessCrash called directly, with this process as the game. Never with a
// fatal record and --terminate, which would end the test.
struct InProcessCrash {
  TestFolder folder;
  CrashHandlerConfig config;
  // A real handle to this process, standing in for the game's. Unlike the pseudo handle of
  // GetCurrentProcess it has to be closed.
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
  // Resets itself after a successful wait, so a test can see the answer only once.
  HANDLE response = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  // The cloud reports these crashes cache go to the tests' own root, never
  // to the prefix's default cache, which the demo and other runs read.
  InProcessCrash() {
    UseTestCrashReportsRoot();
    config.crashReportPath = StdWideToUTF8(folder.Child(L"crashes"));
  }
  ~InProcessCrash() {
    CloseHandle(response);
    CloseHandle(process);
  }

  // Returns the result of ProcessCrash: kCrashNonFatal for a record without the fatal flag, and
  // for a fatal one 1 when a bug reporter was started or 0 when its start failed. Only what is
  // printed during the call ends up in output.
  int Run(CrashDataBlock& record, bool terminate, std::string* output) {
    StdoutCapture capture;
    const int result = ProcessCrash(GetCurrentProcessId(), process, reinterpret_cast<uint64_t>(&record), config,
                                    terminate, false, true, response);
    *output = capture.Finish();
    return result;
  }
};

TEST(ProcessCrash, NonFatalRecordIsAnsweredEvenWithTerminate) {
  InProcessCrash crash;
  CrashDataBlock record = ValidRecord();
  // Needed before Run: with terminate set, a record still marked fatal would end this process.
  record.flags = 0;
  std::string output;
  EXPECT_EQ(crash.Run(record, true, &output), kCrashNonFatal);
  EXPECT_EQ(WaitForSingleObject(crash.response, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(output.find("TerminateProcess"), std::string::npos) << output;
}

TEST(ProcessCrash, ReportMetadataGivesTheUncompressedReportAndTheBugReporterStarts) {
  InProcessCrash crash;
  // The test does not create the vistar folder, so reading the report back also shows that missing
  // folders are made.
  const std::wstring reportPath = crash.folder.Child(L"vistar\\report.json");
  SetMetaData(crash.config, "ReportJson", "{\"client_report_id\":\"demo_report_1\"}");
  crash.config.vistarCrashFilePath = StdWideToUTF8(reportPath);
  crash.config.vistarSessionId = "session-7";
  // A reporter that ends at once: its input is no pipe.
  crash.config.bugReporterAppPath =
      "\"" + StdWideToUTF8(SiblingProgramPath(L"KorvoTestGame.exe")) + "\" exit-after-input 0";
  CrashDataBlock record = ValidRecord();
  std::string output;
  ASSERT_EQ(crash.Run(record, false, &output), 1) << output;

  EXPECT_NE(output.find("Launching custom bug reporter with command line:"), std::string::npos) << output;
  EXPECT_NE(output.find("[Timing] Stack walk and crash report generation complete: "), std::string::npos);
  const std::string report = ReadFileText(reportPath);
  // rfind with position 0 tests for a prefix: the copy starts as plain JSON text.
  EXPECT_EQ(report.rfind("{", 0), 0u) << report;
  EXPECT_NE(report.find("\"client_report_id\":\"demo_report_1\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"vistar_session_id\":\"session-7\""), std::string::npos) << report;
  EXPECT_EQ(WaitForSingleObject(crash.response, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

// A game without report metadata: the reporter gets the hash of no report,
// an empty report id, and the attachment's copy.
TEST(ProcessCrash, BugReporterGetsTheHashTheReportIdAndTheFiles) {
  InProcessCrash crash;
  StubBugReporter stub;
  // The space in the name puts the quoting of the command line to the test.
  const std::wstring attached = crash.folder.Child(L"game log.txt");
  WriteText(attached, "log");
  crash.config.attachedFiles = {{StdWideToUTF8(attached), "log"}};
  crash.config.bugReporterAppPath = "\"" + StdWideToUTF8(StubBugReporter::ProgramPath()) +
                                    "\" --hash <crashReportHash> --id <clientReportID> <attachFile:-f \"<file>\">";
  CrashDataBlock record = ValidRecord();
  std::string output;
  ASSERT_EQ(crash.Run(record, false, &output), 1) << output;

  BugReporterRun run;
  // The reporter is a process of its own and may still be running when ProcessCrash returns, so
  // its arguments have to be waited for.
  ASSERT_TRUE(stub.WaitForRun(&run));
  const std::vector<std::wstring> folders = FolderEntries(crash.folder.Child(L"crashes"), L"Crash_*");
  ASSERT_EQ(folders.size(), 1u);
  const std::wstring copy = crash.folder.Child(L"crashes\\" + folders[0] + L"\\game log.txt");
  // The id keeps its own argument even when there is none to give; otherwise -f would be read as
  // the value of --id. The file passed is the copy in the crash folder, not the original.
  EXPECT_EQ(run.arguments, (std::vector<std::wstring>{StubBugReporter::ProgramPath(), L"--hash", std::wstring(64, L'0'),
                                                      L"--id", L"", L"-f", copy}));
  // The logged command line must be exactly the one the reporter received.
  EXPECT_NE(output.find("Launching custom bug reporter with command line:\n  " + StdWideToUTF8(run.commandLine) + "\n"),
            std::string::npos)
      << output;
}

// Whether a crash gets a cloud report, seen through its uncompressed copy:
// the editor gets an empty one only when it sent no metadata of its own.
TEST(ProcessCrash, OnlyTheEditorWithoutMetadataGetsAnEmptyReport) {
  struct Case {
    const char* name;
    bool isEditor;
    // Null means that no ReportJson is set at all.
    const char* reportJson;
    // Pieces of text the report must contain. An empty list means that no report may be written.
    std::vector<std::string> expected;
  };
  // In the third case is_editor is false although the config says editor: the empty report is not
  // filled in from the config. Only the editor with metadata reports true.
  const Case cases[] = {
      {"game without metadata", false, nullptr, {}},
      {"game with metadata", false, R"({"client_report_id":"game_meta","name":"Sky"})",
       {R"("client_report_id":"game_meta")", R"("name":"Sky")", R"("is_editor":false)"}},
      {"editor without metadata", true, nullptr, {R"("name":"")", R"("is_editor":false)"}},
      {"editor with metadata", true, R"({"client_report_id":"editor_meta","name":"Sky"})",
       {R"("client_report_id":"editor_meta")", R"("name":"Sky")", R"("is_editor":true)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessCrash crash;
    const std::wstring reportPath = crash.folder.Child(L"report.json");
    crash.config.isEditor = c.isEditor;
    crash.config.vistarCrashFilePath = StdWideToUTF8(reportPath);
    if (c.reportJson) SetMetaData(crash.config, "ReportJson", c.reportJson);
    CrashDataBlock record = ValidRecord();
    // The result is then kCrashNonFatal in each case, whether or not a report is made.
    record.flags = 0;
    std::string output;
    ASSERT_EQ(crash.Run(record, false, &output), kCrashNonFatal) << output;

    const bool hasReport = !c.expected.empty();
    // The warning depends on the metadata alone. An editor without any gets both the warning and a
    // report.
    EXPECT_EQ(output.find("Warning: InitializeCrashReport returned null") != std::string::npos,
              c.reportJson == nullptr)
        << output;
    EXPECT_EQ(output.find("[Timing] Stack walk and crash report generation complete: ") != std::string::npos,
              hasReport)
        << output;
    const std::string report = ReadFileText(reportPath);
    EXPECT_EQ(!report.empty(), hasReport) << report;
    for (const std::string& member : c.expected) EXPECT_NE(report.find(member), std::string::npos) << report;
  }
}

DWORD WINAPI WaitForEvent(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

// A game with more threads than a report holds, the crashing one created
// last: it is walked into the report all the same, in the last place, and
// the log says how many were left out.
TEST(ProcessCrash, TheCrashingThreadIsKeptWhenTheGameHasMoreThreadsThanTheReportHolds) {
  constexpr size_t kExtraThreads = 1100;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  for (size_t i = 0; i < kExtraThreads; ++i) {
    HANDLE thread = CreateThread(nullptr, 64 * 1024, WaitForEvent, release, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr) << i;
    threads.push_back(thread);
  }
  const DWORD crashing = GetThreadId(threads.back());
  InProcessCrash crash;
  const std::wstring reportPath = crash.folder.Child(L"report.json");
  SetMetaData(crash.config, "ReportJson", R"({"appid":"many-threads"})");
  crash.config.vistarCrashFilePath = StdWideToUTF8(reportPath);
  CrashDataBlock record = ValidRecord();
  record.threadId = crashing;
  record.flags = 0;
  std::string output;
  const int result = crash.Run(record, false, &output);
  SetEvent(release);
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  CloseHandle(release);
  ASSERT_EQ(result, kCrashNonFatal) << output;

  const size_t at = output.find(" threads are left out of the report, which holds 1024\n");
  ASSERT_NE(at, std::string::npos) << output.substr(0, 4000);
  unsigned long leftOut = 0;
  unsigned long total = 0;
  const size_t line = output.rfind('\n', at) + 1;
  ASSERT_EQ(std::sscanf(output.c_str() + line, "%lu of the game's %lu threads", &leftOut, &total), 2);
  EXPECT_GE(total, kExtraThreads);
  EXPECT_EQ(leftOut, total - 1024);
  const std::string report = ReadFileText(reportPath);
  const std::string crashed = "{\"number\":1023,\"name\":\"Thread " + std::to_string(crashing) + "\",\"crashed\":true,";
  EXPECT_NE(report.find(crashed), std::string::npos) << report.substr(0, 2000);
  EXPECT_EQ(report.find("\"number\":1024,"), std::string::npos);
}

// Runs an editor crash with both metrics paths, device information and report metadata set, then
// compares the files it leaves. The crash is non-fatal and is handled inside the test process.
TEST(ProcessCrash, EditorCrashKeepsTheCrashMetricsFileAndTheBugReporterFile) {
  InProcessCrash crash;
  const std::string header = R"({"appid":"app-1","userid":"user-1","machineid":"machine-1"})";
  // The file named after this id goes to the shared temporary folder, so the process id keeps test
  // processes running side by side apart.
  const std::string reportId = "editor_report_" + std::to_string(GetCurrentProcessId());
  const std::wstring crashFile = crash.folder.Child(L"pxm\\crash.pxm");
  // Two levels of folders that the test does not create.
  const std::wstring backupFile = crash.folder.Child(L"not-yet\\backup\\crash.pxm.bak");
  const std::wstring reportFile = crash.folder.Child(L"report.json");
  crash.config.isEditor = true;
  // Two lines: a header that must come through unchanged, and the event whose empty CrashDetails
  // value is to be filled in.
  crash.config.crashEventString =
      header + "\n" + R"({"name":"crash","msg":{"eventData":{"key":"CrashDetails","value":{}},"ts":17}})";
  crash.config.pxmCrashFilePath = StdWideToUTF8(crashFile);
  crash.config.pxmBackupFilePath = StdWideToUTF8(backupFile);
  crash.config.deviceInfo = R"({"korvo_editor_os":"Windows 11","physical_memory_mb":16384})";
  crash.config.vistarCrashFilePath = StdWideToUTF8(reportFile);
  SetMetaData(crash.config, "ReportJson", "{\"client_report_id\":\"" + reportId + "\"}");
  CrashDataBlock record = ValidRecord();
  record.flags = 0;
  std::string output;
  ASSERT_EQ(crash.Run(record, false, &output), kCrashNonFatal) << output;

  const std::wstring bugReporterFile =
      GetTempDir() + L"BugReporterCrashReportJson\\CrashReport_" + StdUTF8ToWide(reportId) + L".json";
  const std::string plain = ReadFileText(bugReporterFile);
  const std::string metrics = ReadFileText(crashFile);
  EXPECT_EQ(ReadFileText(backupFile), metrics);
  // The details are stored as JSON text inside a JSON string, not as a nested object. That is why
  // the value begins with a quote before the brace, and why the quotes checked next are escaped.
  EXPECT_EQ(metrics.rfind(header + "\n{\"name\":\"crash\",\"msg\":{\"eventData\":{\"key\":\"CrashDetails\",\"value\":\"{", 0),
            0u)
      << metrics;
  EXPECT_NE(metrics.find(R"(\"physical_memory_mb\":16384)"), std::string::npos) << metrics;
  EXPECT_EQ(plain.rfind(R"({"is_hashed":false,)", 0), 0u) << plain;
  // The hint is the name of the completed stage, code 1000 in the StageNames test.
  EXPECT_NE(plain.find(R"("debug_hint":"Completed stack walk and crash report generation")"), std::string::npos)
      << plain;

  CrashMetricsOutputs outputs;
  outputs.crashFile = crashFile;
  outputs.backupFile = backupFile;
  outputs.bugReporterFile = bugReporterFile;
  outputs.cloudReportFile = reportFile;
  outputs.header = header;
  outputs.threadId = GetCurrentThreadId();
  outputs.exceptionCode = EXCEPTION_ACCESS_VIOLATION;
  outputs.exceptionAddress = reinterpret_cast<uintptr_t>(record.exceptionRecord.ExceptionAddress);
  // Differs from the list in StagesAreTimedInOrder by the report stage, which the metadata given
  // here adds.
  outputs.stages = {kStageStarted,   kStageExceptionData,      kStageMonoStatus, kStageModulesLoaded,
                    kStageStackWalkAndReport, kStageMinidumpSkipped, kStageCompleted};
  // Must run while the files still exist, so before the deletion below and before crash removes
  // its folder.
  KeepCrashMetricsForLinuxCheck(L"in-process", outputs);
  // This file lies outside the test's own folder and has to be deleted separately.
  DeleteFileW(bugReporterFile.c_str());
}

// The reporter's path is never created, hence error 2, file not found. The result is 0 and not 1,
// as no reporter is running.
TEST(ProcessCrash, BugReporterThatCannotStartIsReportedAndTheCrashStillEnds) {
  InProcessCrash crash;
  crash.config.bugReporterAppPath = StdWideToUTF8(crash.folder.Child(L"no-such-reporter.exe"));
  CrashDataBlock record = ValidRecord();
  std::string output;
  EXPECT_EQ(crash.Run(record, false, &output), 0);
  EXPECT_NE(output.find("Failed to launch bug reporter: \"" + crash.config.bugReporterAppPath + "\" (error 2)"),
            std::string::npos)
      << output;
}

// A reporter that is no executable image is never started, so nothing the
// game sent reaches cmd.exe as syntax: neither a value alone nor one
// inside the template's own quotes, which cmd.exe would read unquoted.
TEST(ProcessCrash, ABugReporterThatIsNoExecutableImageIsRefused) {
  struct Case {
    const char* name;
    const wchar_t* reporter;
    std::string arguments;
  };
  const Case cases[] = {
      {"batch file, the value alone", L"rep.bat", "<meta:Who>"},
      {"batch file, the value in the template's quotes", L"rep.bat", "\"<meta:Who>\""},
      {"command file in upper case, the value inside a quoted argument", L"REP.CMD", "\"--who=<meta:Who>\""},
  };
  std::vector<std::wstring> forbidden;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessCrash crash;
    const std::wstring reporter = crash.folder.Child(c.reporter);
    const std::wstring ran = crash.folder.Child(L"ran.txt");
    const std::wstring injected = crash.folder.Child(L"pwned.txt");
    WriteText(reporter, "@echo ran> \"" + StdWideToUTF8(ran) + "\"\r\n");
    SetMetaData(crash.config, "Who", "x\" & echo INJECTED> " + StdWideToUTF8(injected) + " & rem \"");
    crash.config.bugReporterAppPath = "\"" + StdWideToUTF8(reporter) + "\" " + c.arguments;
    const std::wstring crashFile = crash.folder.Child(L"crash.pxm");
    crash.config.isEditor = true;
    crash.config.crashEventString = R"({"appid":"a","userid":"u","machineid":"m"})"
                                    "\n"
                                    R"({"msg":{"eventData":{"key":"CrashDetails","value":""}}})";
    crash.config.pxmCrashFilePath = StdWideToUTF8(crashFile);
    CrashDataBlock record = ValidRecord();
    std::string output;
    EXPECT_EQ(crash.Run(record, false, &output), 0);
    EXPECT_NE(output.find("Bug reporter \"" + StdWideToUTF8(reporter) +
                          "\" is not an executable image (.exe or .com), not starting it\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed to launch bug reporter: \"" + crash.config.bugReporterAppPath + "\" (error 193)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(ReadFileText(crashFile).find("bug_reporter_launch:193"), std::string::npos) << ReadFileText(crashFile);
    forbidden.push_back(ran);
    forbidden.push_back(injected);
  }
  // Long enough for cmd.exe to have run, had it been started.
  Sleep(3000);
  for (const std::wstring& path : forbidden) EXPECT_FALSE(PathExists(path)) << StdWideToUTF8(path);
}

// Fixes the texts that other tests look for in the timing lines. 800 lies between known codes and
// -1 below them, so both show that unlisted codes get the fallback name.
TEST(ProcessCrash, StageNames) {
  const std::pair<int, const char*> names[] = {
      {0, "KCH started to process crash data"},
      {100, "Exception data populated"},
      {200, "Mono status acquired"},
      {300, "Load modules complete"},
      {400, "Stack walk and crash report generation complete"},
      {500, "Minidump collected"},
      {600, "Minidump skipped"},
      {700, "Parent process terminated"},
      {1000, "Completed stack walk and crash report generation"},
      {800, "Unknown stage"},
      {-1, "Unknown stage"},
  };
  for (const auto& [code, name] : names) EXPECT_STREQ(GetStageName(code), name) << code;
}

}  // namespace
