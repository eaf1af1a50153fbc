// A real crash through to its upload: the test game crashes, its handler
// caches the cloud report, and the upload copy that attach mode starts posts
// it to the loopback receiver.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/ReportingCrash.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

namespace {

constexpr char kAppId[] = "crash-upload-test";
constexpr char kReportJson[] = R"({"appid":"crash-upload-test"})";

std::vector<std::wstring> CachedReports(const std::wstring& folder) {
  std::vector<std::wstring> reports;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*.json.gz").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return reports;
  do {
    reports.push_back(folder + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return reports;
}

// The report and its sidecar go where the Linux-side check looks for them,
// in place of an earlier run's.
void KeepForLinuxCheck(const std::wstring& report) {
  const char* variable = std::getenv("KORVO_CACHED_REPORT_DIR");
  if (variable == nullptr) return;
  const std::wstring folder = StdUTF8ToWide(variable) + L"\\";
  for (const std::wstring& earlier : CachedReports(folder)) {
    DeleteFileW(earlier.c_str());
    DeleteFileW(GetSidecarPath(earlier).c_str());
  }
  for (const std::wstring& path : {report, GetSidecarPath(report)}) {
    const std::wstring target = folder + path.substr(path.find_last_of(L'\\') + 1);
    EXPECT_TRUE(CopyFileW(path.c_str(), target.c_str(), FALSE)) << GetLastError();
  }
}

// A game with crash reporting on crashes fatally; its handler ends it and
// hands off to the upload copy, which posts to `baseUrl`.
class CrashedGame {
 public:
  bool Crash(const std::string& baseUrl, const std::string& reportJson = kReportJson,
             const std::vector<std::vector<std::string>>& messages = {}) {
    return crash_.Crash({baseUrl, reportJson, {L"--skip-minidump-collection"}, messages});
  }
  TestGame& handler() { return crash_.handler(); }

 private:
  ReportingCrash crash_;
};

TEST(CrashUpload, UploadCopyDeliversTheCachedReportAndDeletesIt) {
  HttpReceiver receiver;
  ASSERT_TRUE(receiver.Connect()) << receiver.error();
  CrashedGame crashed;
  ASSERT_TRUE(crashed.Crash(receiver.BaseUrl("ok")));

  const auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u) << crashed.handler().Output();
  EXPECT_EQ(requests[0].path, std::string("/api/v2/projects/") + kAppId + "/reports");
  EXPECT_TRUE(requests[0].multipartOk);
  EXPECT_TRUE(requests[0].contentLengthMatches);
  ASSERT_EQ(requests[0].files.size(), 1u);
  EXPECT_TRUE(requests[0].files[0].gzipJsonOk);
  EXPECT_EQ(requests[0].files[0].appid, kAppId);
  EXPECT_TRUE(CachedReports(crashed.handler().CachedReportsFolder()).empty());
}

// Refused by the server, the report stays cached with its sidecar (which the
// Linux-side check reads), and the next upload run delivers it. The game's
// texts are not all UTF-8; the Linux-side check reads the report as strict
// UTF-8 JSON and finds U+FFFD in their place.
TEST(CrashUpload, RefusedReportStaysCachedForTheNextRun) {
  HttpReceiver receiver;
  ASSERT_TRUE(receiver.Connect()) << receiver.error();
  CrashedGame crashed;
  ASSERT_TRUE(crashed.Crash(receiver.BaseUrl("status-500"), R"({"appid":"crash-upload-test","name":"game )"
                                                               "\xff\"}",
                            {{"SetUserMetaData", "level\xC3", "cut \xE2\x82"},
                             {"RecordLogMessage", "surrogate \xED\xA0\x80", "1", "2", "3"}}));
  ASSERT_EQ(receiver.Requests().size(), 1u) << crashed.handler().Output();

  const std::wstring folder = crashed.handler().CachedReportsFolder();
  const std::vector<std::wstring> reports = CachedReports(folder);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(PathExists(GetSidecarPath(reports[0])));
  KeepForLinuxCheck(reports[0]);

  ChildProcess::Options options;
  options.environment = {{L"KORVO_CRASH_REPORTS_ROOT", crashed.handler().folder().Child(L"reports")},
                         {L"KORVO_REPORTS_BASE_URL", StdUTF8ToWide(receiver.BaseUrl("ok"))},
                         {L"TMP", crashed.handler().folder().path()}};
  const ProgramRun run = RunProgram(SiblingProgramPath(L"KorvoCrashHandler64.exe"), options);
  ASSERT_TRUE(run.exited);
  EXPECT_NE(run.output.find(" .. " + StdWideToUTF8(reports[0]) + ": "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("OK\nFound 0 pending PXM crash files\nDone.\n"), std::string::npos) << run.output;
  EXPECT_EQ(receiver.Requests().size(), 2u);
  EXPECT_FALSE(PathExists(reports[0]));
  EXPECT_FALSE(PathExists(GetSidecarPath(reports[0])));
}

// It could never be delivered, so it is not cached; the crash records why.
TEST(CrashUpload, ReportWithoutProjectIdIsNotCached) {
  HttpReceiver receiver;
  ASSERT_TRUE(receiver.Connect()) << receiver.error();
  CrashedGame crashed;
  ASSERT_TRUE(crashed.Crash(receiver.BaseUrl("ok"), R"({"name":"no project"})"));
  EXPECT_NE(crashed.handler().Output().find("Failed to cache crash report.\n"), std::string::npos)
      << crashed.handler().Output();
  EXPECT_TRUE(CachedReports(crashed.handler().CachedReportsFolder()).empty());
  EXPECT_TRUE(receiver.Requests().empty());
}

}  // namespace
