// The crash-metrics outputs of a real editor crash: the test game crashes on
// a worker below managed code that its Mono runtime (the stand-in) names,
// and its handler, told it is the editor, keeps the crash-metrics file, its
// backup and the bug reporter's file. The Linux-side check
// (check_crash_metrics.py) reads them with Python's json and hashlib.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/CrashProcessingStage.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/CrashMetricsCheck.h"
#include "tests/support/CrashingGame.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"
#include "tests/support/TestFolder.h"

namespace {

constexpr char kHeader[] = R"({"appid":"app-7","userid":"user-7","machineid":"machine-7","runmode":"batch"})";
constexpr char kEvent[] = R"({"name":"editor.crash","msg":{"eventData":{"key":"CrashDetails","value":""}}})";

// Starts the game's handler (without minidumps) as the editor's, with its
// crash event text (the header line and event by default), crash-metrics
// file and backup, then the `more` messages; true once every message was
// handled.
bool StartEditorHandler(TestGame& handler, const CrashingGame& game, const std::wstring& crashFile,
                        const std::wstring& backupFile, const std::vector<std::vector<std::string>>& more,
                        const std::string& eventText = std::string(kHeader) + "\n" + kEvent) {
  HandlerOptions options;
  options.recordAddress = game.recordAddress();
  options.extraArguments = {L"--skip-minidump-collection"};
  if (!handler.StartHandler(options)) return false;
  std::vector<std::vector<std::string>> messages = {
      {"SetCrashReportPath", StdWideToUTF8(handler.folder().Child(L"crashes"))},
      {"SetIsEditor", "true"},
      {"SetAnalyticsCrashEventString", eventText},
      {"SetAnalyticsCrashFilePath", StdWideToUTF8(crashFile)},
      {"SetAnalyticsCrashBackupFilePath", StdWideToUTF8(backupFile)}};
  messages.insert(messages.end(), more.begin(), more.end());
  for (const std::vector<std::string>& message : messages) {
    if (!handler.Send(message)) return false;
  }
  return handler.Sync();
}

TEST(CrashMetricsScenario, EditorCrashKeepsTheCrashMetricsFileItsBackupAndTheBugReporterFile) {
  CrashingGame game;
  ASSERT_TRUE(game.Start(L"managed-crash"));
  TestGame handler(game.pid());
  const TestFolder& folder = handler.folder();
  CrashMetricsOutputs outputs;
  outputs.crashFile = folder.Child(L"metrics\\crash.pxm");
  outputs.backupFile = folder.Child(L"metrics-backup\\later\\crash.pxm");
  outputs.cloudReportFile = folder.Child(L"report.json");
  ASSERT_TRUE(StartEditorHandler(
      handler, game, outputs.crashFile, outputs.backupFile,
      {{"SetVistarCrashFilePath", StdWideToUTF8(outputs.cloudReportFile)},
       {"SetMonoPath", StdWideToUTF8(SiblingProgramPath(L"KorvoMonoStandIn.dll"))},
       {"AddDeviceInfo", R"({"korvo_editor_platform":"WindowsEditor","gpu_shader_level":50})"}}));
  ASSERT_TRUE(game.Trigger());
  ASSERT_TRUE(game.process().Wait(TestGame::kPatienceMs)) << game.process().Output();
  EXPECT_EQ(handler.WaitForExit(), 0u);
  ASSERT_TRUE(handler.WaitForHandlerChildren());
  const std::string output = handler.Output();
  // A game or the editor alike, every stage is timed.
  EXPECT_NE(output.find("[Timing] Completed stack walk and crash report generation: "), std::string::npos) << output;

  unsigned long threadId = 0;
  unsigned long long address = 0;
  const std::string gameOutput = game.process().Output();
  const size_t site = gameOutput.find("crash site thread ");
  ASSERT_NE(site, std::string::npos) << gameOutput;
  ASSERT_EQ(std::sscanf(gameOutput.c_str() + site, "crash site thread %lu address %llu", &threadId, &address), 2);

  const std::vector<std::wstring> bugReporterFiles =
      FolderEntries(folder.Child(L"BugReporterCrashReportJson"), L"CrashReport_*.json");
  ASSERT_EQ(bugReporterFiles.size(), 1u) << output;
  outputs.bugReporterFile = folder.Child(L"BugReporterCrashReportJson\\" + bugReporterFiles[0]);
  const std::string metrics = ReadFileText(outputs.crashFile);
  EXPECT_EQ(metrics.rfind(std::string(kHeader) + "\n{", 0), 0u) << metrics;
  EXPECT_EQ(ReadFileText(outputs.backupFile), metrics);
  const std::string plain = ReadFileText(outputs.bugReporterFile);
  EXPECT_NE(plain.find(R"("mono_load_status":0,)"), std::string::npos) << plain;

  outputs.header = kHeader;
  outputs.threadId = threadId;
  outputs.exceptionCode = EXCEPTION_ACCESS_VIOLATION;
  outputs.exceptionAddress = address;
  outputs.stages = {kStageStarted,       kStageExceptionData,      kStageMonoStatus, kStageModulesLoaded,
                    kStageStackWalkAndReport, kStageMinidumpSkipped, kStageCompleted};
  outputs.managedFunctions = {"LevelLoader.Apply"};
  // The managed frame between the game's own, outermost first.
  outputs.nativeChain = {"JitWorker", "LevelLoader.Apply", "LoadFirstLevel", "LoadLevel", "ApplyLevelChange",
                         "TouchInvalidAddress"};
  KeepCrashMetricsForLinuxCheck(L"editor-crash", outputs);
}

// An event nested as deeply as a text can be (tens of thousands of '[')
// counts as one that does not parse: no crash-metrics file, and the crash is
// handled to its end.
TEST(CrashMetricsScenario, AnEventNestedTooDeeplyMakesNoFileAndTheCrashIsHandled) {
  CrashingGame game;
  ASSERT_TRUE(game.Start(L"crash"));
  TestGame handler(game.pid());
  const std::wstring crashFile = handler.folder().Child(L"metrics\\crash.pxm");
  const std::wstring backupFile = handler.folder().Child(L"metrics-backup\\crash.pxm");
  const std::string nested = "{\"v\":" + std::string(100000, '[');
  ASSERT_TRUE(StartEditorHandler(handler, game, crashFile, backupFile, {}, std::string(kHeader) + "\n" + nested));
  ASSERT_TRUE(game.Trigger());
  ASSERT_TRUE(game.process().Wait(TestGame::kPatienceMs)) << game.process().Output();
  EXPECT_EQ(handler.WaitForExit(), 0u);
  ASSERT_TRUE(handler.WaitForHandlerChildren());
  const std::string output = handler.Output();
  EXPECT_NE(output.find("CreateAndPrepareCrashFile: Failed to parse event body JSON (error 16 at offset 261)\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("[Timing] Completed stack walk and crash report generation: "), std::string::npos) << output;
  EXPECT_FALSE(PathExists(crashFile));
  EXPECT_FALSE(PathExists(backupFile));
  EXPECT_TRUE(FolderEntries(handler.folder().Child(L"BugReporterCrashReportJson"), L"*.json").empty());
}

// The crash details' crash_guid of a crash-metrics text.
std::string CrashGuid(const std::string& text) {
  const std::string key = R"(\"crash_guid\":\")";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at + key.size(), text.find('\\', at + key.size()) - at - key.size());
}

// An editor that reports two crashes it lives on after, with its
// crash-metrics file in the pending folder: the second crash writes a file
// (and backup) of its own beside the first one's, and the upload copy sends
// both. The events service answers 500, so both files stay to be read.
TEST(CrashMetricsScenario, TwoNonFatalEditorCrashesEachKeepTheirFileAndBothAreSent) {
  HttpReceiver receiver;
  ASSERT_TRUE(receiver.Connect()) << receiver.error();
  CrashingGame game;
  ASSERT_TRUE(game.Start(L"report-twice"));
  TestGame handler(game.pid());
  // The handler's temporary folder is the test folder.
  const std::wstring pending = handler.folder().Child(L"KorvoPXMCrashes");
  const std::wstring backups = handler.folder().Child(L"backup");
  ASSERT_TRUE(StartEditorHandler(handler, game, pending + L"\\crash.pxm", backups + L"\\crash.pxm",
                                 {{"SetAnalyticsURL", receiver.BaseUrl("status-500") + "/v1/events"}}));
  ASSERT_TRUE(game.Trigger());
  ASSERT_TRUE(game.process().WaitForOutput("still running\n", TestGame::kPatienceMs)) << game.process().Output();
  handler.SignalTerminate();
  EXPECT_EQ(handler.WaitForExit(), 0u);
  ASSERT_TRUE(handler.WaitForHandlerChildren());
  game.CloseInput();
  ASSERT_TRUE(game.process().Wait(TestGame::kPatienceMs));

  // Beside the fallback header, which stays while files are pending.
  std::vector<std::wstring> files = FolderEntries(pending, L"*.pxm");
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, (std::vector<std::wstring>{L"crash.pxm", L"crash001.pxm"})) << handler.Output();
  std::vector<std::string> kept;
  for (const std::wstring& name : files) {
    const std::string text = ReadFileText(pending + L"\\" + name);
    EXPECT_EQ(text.rfind(std::string(kHeader) + "\n{", 0), 0u) << text;
    kept.push_back(CrashGuid(text));
    EXPECT_EQ(kept.back().size(), 32u) << text;
  }
  EXPECT_NE(kept[0], kept[1]);
  // The upload pass leaves the last file it sent in the configured backup;
  // the second crash's own backup stays as that crash wrote it.
  EXPECT_EQ(CrashGuid(ReadFileText(backups + L"\\crash001.pxm")), kept[1]);

  std::vector<std::string> sent;
  for (const ReceivedRequest& request : receiver.Requests()) sent.push_back(CrashGuid(request.body));
  std::sort(sent.begin(), sent.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(sent, kept);
}

}  // namespace
