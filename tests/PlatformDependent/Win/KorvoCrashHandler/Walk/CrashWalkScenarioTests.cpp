// The walk of a real crash: the test game crashes on a worker while two
// other threads run, and its handler walks every thread into the cached
// cloud report. The Linux-side check (check_crash_walk.py) names the frames.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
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
  bool Crash(const std::vector<std::vector<std::string>>& messages = {}) {
    return crash_.Crash({HttpReceiver::RefusingBaseUrl(), kReportJson, {}, messages});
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

}  // namespace
