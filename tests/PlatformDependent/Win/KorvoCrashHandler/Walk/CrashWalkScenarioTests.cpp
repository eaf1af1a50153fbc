// The walk of a real crash: the test game crashes on a worker while two
// other threads run, and its handler walks every thread into the cached
// cloud report. The Linux-side check (check_crash_walk.py) names the frames.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/CrashingGame.h"
#include "tests/support/EngineTestFolder.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/ReportingCrash.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

namespace {

constexpr char kReportJson[] = R"({"appid":"crash-walk-test"})";

// A game with crash reporting on crashes fatally; the upload copy finds no
// server, so the report stays cached.
class WalkedCrash {
 public:
  bool Crash(const std::vector<std::vector<std::string>>& messages = {},
             const std::wstring& game = SiblingProgramPath(L"KorvoTestGame.exe")) {
    return crash_.Crash({HttpReceiver::RefusingBaseUrl(), kReportJson, {}, messages, game});
  }

  TestGame& handler() { return crash_.handler(); }
  std::vector<std::wstring> CachedReports() {
    std::vector<std::wstring> reports;
    const std::wstring folder = handler().CachedReportsFolder();
    for (const std::wstring& name : FolderEntries(folder, L"*.json.gz")) reports.push_back(folder + name);
    return reports;
  }

 private:
  ReportingCrash crash_;
};

// Twice, so that the Linux-side check compares the two stack hashes.
TEST(CrashWalkScenario, EveryGameThreadIsWalkedIntoTheCachedReport) {
  for (const wchar_t* name : {L"native.json.gz", L"again.json.gz"}) {
    WalkedCrash crashed;
    ASSERT_TRUE(crashed.Crash()) << crashed.handler().Output();
    const std::string output = crashed.handler().Output();
    EXPECT_EQ(output.find("during stack walk"), std::string::npos) << output;
    EXPECT_NE(output.find("writing minidump\n"), std::string::npos) << output;
    const std::vector<std::wstring> reports = crashed.CachedReports();
    ASSERT_EQ(reports.size(), 1u) << output;
    KeepForLinuxCheck("KORVO_CRASH_WALK_DIR", reports[0], name);
  }
}

// The game's Mono runtime (the stand-in) names the worker that spins in JIT
// code.
TEST(CrashWalkScenario, TheMonoRuntimeNamesTheManagedFrame) {
  WalkedCrash crashed;
  const std::string mono = StdWideToUTF8(SiblingProgramPath(L"KorvoMonoStandIn.dll"));
  ASSERT_TRUE(crashed.Crash({{"SetMonoPath", mono}})) << crashed.handler().Output();
  const std::string output = crashed.handler().Output();
  EXPECT_EQ(output.find("during stack walk"), std::string::npos) << output;
  const std::vector<std::wstring> reports = crashed.CachedReports();
  ASSERT_EQ(reports.size(), 1u) << output;
  KeepForLinuxCheck("KORVO_CRASH_WALK_DIR", reports[0], L"mono.json.gz");
}

// A game whose JIT tables claim 768 MiB of entries: the editor's handler
// copies what its budget allows, says so in its log and the crash details,
// and the walk goes on, the runtime still naming the managed frame.
TEST(CrashWalkScenario, JitTablesPastTheBudgetAreLeftUnreadAndTheWalkGoesOn) {
  CrashingGame game;
  ASSERT_TRUE(game.Start(L"flooded-jit-crash"));
  TestGame handler(game.pid());
  const std::wstring report = handler.folder().Child(L"report.json");
  const std::wstring metrics = handler.folder().Child(L"metrics\\crash.pxm");
  HandlerOptions options;
  options.recordAddress = game.recordAddress();
  options.extraArguments = {L"--terminate", L"--skip-minidump-collection"};
  ASSERT_TRUE(handler.StartHandler(options));
  for (const std::vector<std::string>& message : std::vector<std::vector<std::string>>{
           {"SetCrashReportPath", StdWideToUTF8(handler.folder().Child(L"crashes"))},
           {"SetMetaData", "ReportJson", kReportJson},
           {"SetVistarCrashFilePath", StdWideToUTF8(report)},
           {"SetIsEditor", "true"},
           {"SetAnalyticsCrashEventString", R"({"appid":"a","userid":"u","machineid":"m"})"
                                            "\n"
                                            R"({"msg":{"eventData":{"key":"CrashDetails","value":""}}})"},
           {"SetAnalyticsCrashFilePath", StdWideToUTF8(metrics)},
           {"SetMonoPath", StdWideToUTF8(SiblingProgramPath(L"KorvoMonoStandIn.dll"))}}) {
    ASSERT_TRUE(handler.Send(message));
  }
  ASSERT_TRUE(handler.Sync());
  ASSERT_TRUE(game.Trigger());
  ASSERT_TRUE(game.process().Wait(TestGame::kPatienceMs)) << handler.Output();
  EXPECT_EQ(handler.WaitForExit(), 0u);
  handler.WaitForHandlerChildren();

  const std::string output = handler.Output();
  // The bytes run out first, unless the machine is slow enough for the
  // time to.
  EXPECT_NE(output.find("; the rest are left unread\n"), std::string::npos) << output;
  EXPECT_NE(ReadFileText(metrics).find(R"(\"mono_load_status\":5,)"), std::string::npos) << ReadFileText(metrics);
  EXPECT_NE(ReadFileText(report).find(R"("managed":true,"managed_frame_desc":"LevelLoader.Apply")"), std::string::npos)
      << ReadFileText(report);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Three non-fatal crashes in one attach run while a worker runs JIT code:
// with the Mono runtime, after the game cleared its Mono path, and with it
// again. Each crash registers the JIT code for its own walk only: the second
// walk knows nothing of it (the library lowers the case of module names),
// and the third registers the same range again.
TEST(CrashWalkScenario, EachMonoCrashOfARunRegistersTheJitCodeForItsOwnWalk) {
  CrashingGame game;
  ASSERT_TRUE(game.Start(L"managed-reports"));
  TestGame handler(game.pid());
  HandlerOptions options;
  options.recordAddress = game.recordAddress();
  ASSERT_TRUE(handler.StartHandler(options));
  ASSERT_TRUE(handler.Send({"SetCrashReportPath", StdWideToUTF8(handler.folder().Child(L"crashes"))}));
  ASSERT_TRUE(handler.Send({"SetMetaData", "ReportJson", kReportJson}));
  const std::string mono = StdWideToUTF8(SiblingProgramPath(L"KorvoMonoStandIn.dll"));
  const std::string monoPaths[] = {mono, "", mono};
  std::string reports[3];
  for (int crash = 0; crash < 3; ++crash) {
    SCOPED_TRACE(crash + 1);
    const std::wstring report = handler.folder().Child(L"report" + std::to_wstring(crash + 1) + L".json");
    ASSERT_TRUE(handler.Send({"SetMonoPath", monoPaths[crash]}));
    ASSERT_TRUE(handler.Send({"SetVistarCrashFilePath", StdWideToUTF8(report)}));
    ASSERT_TRUE(handler.Sync());
    ASSERT_TRUE(game.Trigger());
    const std::string answered = "report " + std::to_string(crash + 1) + " answered\n";
    ASSERT_TRUE(game.process().WaitForOutput(answered, TestGame::kPatienceMs)) << game.process().Output();
    reports[crash] = Lower(ReadFileText(report));
  }
  game.CloseInput();
  ASSERT_TRUE(game.process().Wait(TestGame::kPatienceMs));
  EXPECT_EQ(handler.WaitForExit(), 0u);
  handler.WaitForHandlerChildren();

  const std::string output = handler.Output();
  EXPECT_EQ(output.find("during stack walk"), std::string::npos) << output;
  const std::string managed = "\"managed_frame_desc\":\"playercontroller.update\"";
  EXPECT_EQ(Occurrences(reports[0], managed), 1u) << reports[0];
  EXPECT_EQ(Occurrences(reports[1], managed), 0u) << reports[1];
  EXPECT_EQ(reports[1].find("mono jit code"), std::string::npos) << reports[1];
  EXPECT_EQ(Occurrences(reports[2], managed), 1u) << reports[2];
}

// The moved-game fixture's crash, run once with the game copy at its own
// base and once after rebase_image.py moved it (same path, same build): an
// editor crash, whose crash-metrics file carries the crash hash. The
// Linux-side check (check_moved_crash.py) compares the two runs.
TEST(CrashWalkScenario, AnEditorCrashOfTheGameCopyKeepsItsReportAndCrashHash) {
  const char* game = std::getenv("KORVO_MOVED_GAME");
  if (game == nullptr) GTEST_SKIP() << "runs from the moved-game fixture's own ctest steps";
  const TestFolder outputs;
  const std::wstring metrics = outputs.Child(L"crash.pxm");
  WalkedCrash crashed;
  ASSERT_TRUE(
      crashed.Crash({{"SetIsEditor", "true"},
                     {"SetAnalyticsCrashEventString", R"({"appid":"a"})"
                                                      "\n"
                                                      R"({"msg":{"eventData":{"key":"CrashDetails","value":""}}})"},
                     {"SetAnalyticsCrashFilePath", StdWideToUTF8(metrics)}},
                    WidePath(game)))
      << crashed.handler().Output();
  const std::string output = crashed.handler().Output();
  EXPECT_EQ(output.find("during stack walk"), std::string::npos) << output;
  const std::vector<std::wstring> reports = crashed.CachedReports();
  ASSERT_EQ(reports.size(), 1u) << output;
  KeepForLinuxCheck("KORVO_MOVED_GAME_DIR", reports[0], L"report.json.gz");
  KeepForLinuxCheck("KORVO_MOVED_GAME_DIR", metrics, L"crash.pxm");
}

// A listener that faults on the walk's third frame ends only the first
// thread's walk; the crash goes on to its dump, and the editor's
// crash-metrics file records the failed walk.
TEST(CrashWalkScenario, AFaultingListenerEndsOnlyThatThreadsWalk) {
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "game");
    CrashingGame game;
    ASSERT_TRUE(game.Start(L"crash"));
    TestGame handler(game.pid());
    handler.SetHandlerEnvironment(L"KORVO_TEST_WALK_FAULT_AT_FRAME", L"3");
    const std::wstring crashes = handler.folder().Child(L"crashes");
    const std::wstring report = handler.folder().Child(L"report.json");
    const std::wstring metrics = handler.folder().Child(L"metrics\\crash.pxm");
    HandlerOptions options;
    options.recordAddress = game.recordAddress();
    options.extraArguments = {L"--terminate"};
    ASSERT_TRUE(handler.StartHandler(options));
    std::vector<std::vector<std::string>> messages = {{"SetCrashReportPath", StdWideToUTF8(crashes)},
                                                      {"SetMetaData", "ReportJson", kReportJson},
                                                      {"SetVistarCrashFilePath", StdWideToUTF8(report)}};
    if (editor) {
      messages.push_back({"SetIsEditor", "true"});
      messages.push_back({"SetAnalyticsCrashEventString",
                          R"({"appid":"a","userid":"u","machineid":"m"})"
                          "\n"
                          R"({"msg":{"eventData":{"key":"CrashDetails","value":""}}})"});
      messages.push_back({"SetAnalyticsCrashFilePath", StdWideToUTF8(metrics)});
    }
    for (const auto& message : messages) ASSERT_TRUE(handler.Send(message));
    ASSERT_TRUE(handler.Sync());
    ASSERT_TRUE(game.Trigger());
    ASSERT_TRUE(game.process().Wait(TestGame::kPatienceMs));
    EXPECT_EQ(handler.WaitForExit(), 0u);
    handler.WaitForHandlerChildren();

    const std::string output = handler.Output();
    const size_t fault = output.find("Exception 0xC0000005 during stack walk\n");
    ASSERT_NE(fault, std::string::npos) << output;
    EXPECT_EQ(output.find("Exception 0xC0000005 during stack walk\n", fault + 1), std::string::npos) << output;
    EXPECT_NE(output.find("Exception encountered during stack walk of thread "), std::string::npos);
    EXPECT_NE(output.find("writing minidump\n"), std::string::npos);
    const std::vector<std::wstring> folders = FolderEntries(crashes, L"Crash_*");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(PathExists(crashes + L"\\" + folders[0] + L"\\crash.dmp"));

    // The first thread keeps the frames before the fault; the next ones are
    // walked whole.
    const std::string json = ReadFileText(report);
    const size_t first = json.find("\"frames\":[");
    ASSERT_NE(first, std::string::npos) << json;
    const size_t firstEnd = json.find("]", first);
    size_t frames = 0;
    for (size_t at = json.find("\"absolute_pc\"", first); at < firstEnd; at = json.find("\"absolute_pc\"", at + 1)) {
      ++frames;
    }
    EXPECT_EQ(frames, 2u) << json;
    if (editor) {
      EXPECT_NE(ReadFileText(metrics).find("stack_walk"), std::string::npos) << ReadFileText(metrics);
    } else {
      EXPECT_NE(json.find("\"frames\":[", firstEnd), std::string::npos) << "the next thread";
    }
  }
}

}  // namespace
