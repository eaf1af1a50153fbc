/*
 * Runs upload mode and checks what it prints, what it sends and which cached files it leaves. Most
 * tests write a report with its sidecar into a cache folder of their own, start the real program
 * with environment variables that point it there, and compare its output with the requests the
 * receiver recorded. The tests at the end call RunUploadMode and UploadCrashReport inside the test
 * process, where the events address is shared state that has to be put back.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadMode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/GzipCompress.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMCrashUploader.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempFolderOverride.h"
#include "tests/support/TestCrashReportsRoot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes CompressedReport(const char* appid) {
  CrashReport report;
  report.appid = appid;
  report.name = "Upload test";
  const EngineString json = SerializeCrashReport(report);
  Bytes compressed;
  GzipCompress(json.data(), json.size(), compressed);
  return compressed;
}

// Upload mode of the real program, with a cache folder and a temporary
// folder of its own and its reports sent to the loopback receiver.
class UploadModeRun : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a receiver.
  void SetUp() override { ASSERT_TRUE(receiver_.Connect()) << receiver_.error(); }

  std::wstring CacheFolder() const { return root_.path() + L"\\Korvo\\CrashReports\\"; }
  // The same id goes into the JSON and into the sidecar, so a test can look for it both in the
  // request's path and in the report. The result is checked with EXPECT because the ASSERT macros
  // return without a value and can't be used in a function that returns one.
  std::wstring Cache(const wchar_t* name, const char* appid = "project-1") {
    const std::wstring path = CacheFolder() + name;
    EXPECT_EQ(WriteCachedReport(CompressedReport(appid), path, appid), kReportOk);
    return path;
  }

  // The exit code must be 0 in every run, also where an upload fails, so tests tell success from
  // failure by the output, the requests and the files left behind.
  ProgramRun RunUpload(const std::string& baseUrl, std::vector<std::wstring> arguments = {},
                       const wchar_t* program = L"KorvoCrashHandler64.exe") {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    // TMP is the first variable Windows looks at for the temporary folder. Pointing it at the
    // test's root keeps crash files left in the user's own folder out of the run, which the tests
    // rely on when they expect 0 pending files.
    options.environment = {{L"KORVO_CRASH_REPORTS_ROOT", root_.path()},
                           {L"KORVO_REPORTS_BASE_URL", StdUTF8ToWide(baseUrl)},
                           {L"TMP", root_.path()}};
    ProgramRun run = RunProgram(SiblingProgramPath(program), options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    return run;
  }

  // The text printed ahead of a report's result; the result follows on the same line.
  static std::string Line(const std::wstring& path) { return " .. " + StdWideToUTF8(path) + ": "; }

  TestFolder root_;
  HttpReceiver receiver_;
};

TEST_F(UploadModeRun, DeliveredReportIsPostedAsMultipartAndDeleted) {
  const std::wstring report = Cache(L"CrashReport2024-01-31_235959123.json.gz", "project-1");
  // Read before the run, which deletes the file after delivery.
  const Bytes cached = ReadFileBytes(report);

  const ProgramRun run = RunUpload(receiver_.BaseUrl("ok"));
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with the text.
  EXPECT_EQ(run.output.rfind("Found 1 potential reports:\n" + Line(report), 0), 0u) << run.output;
  EXPECT_NE(run.output.find("OK\nFound 0 pending PXM crash files\nDone.\n"), std::string::npos) << run.output;

  const auto requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v2/projects/project-1/reports");
  EXPECT_EQ(request.contentType, "multipart/form-data; boundary=----------U1jbSBs70gynyeVHvZG7bz");
  EXPECT_TRUE(request.contentLengthMatches);
  EXPECT_TRUE(request.multipartOk);
  // The whole map is compared, so a field beyond these two fails the test as well.
  EXPECT_EQ(request.fields, (std::map<std::string, std::string>{{"ver", "1.0"}, {"lan", "en"}}));
  ASSERT_EQ(request.files.size(), 1u);
  EXPECT_EQ(request.files[0].name, "file");
  EXPECT_EQ(request.files[0].filename, "data.crashreportevent.gz");
  EXPECT_EQ(request.files[0].contentType, "application/octet-stream");
  EXPECT_TRUE(request.files[0].gzipJsonOk);
  EXPECT_EQ(request.files[0].appid, "project-1");
  // The file part must hold the cached bytes unchanged, not a report that was unpacked and
  // compressed again.
  EXPECT_EQ(request.fileBytes, std::string(cached.begin(), cached.end()));

  EXPECT_FALSE(PathExists(report));
  EXPECT_FALSE(PathExists(GetSidecarPath(report)));
}

TEST_F(UploadModeRun, NoDeleteKeepsDeliveredReports) {
  const std::wstring report = Cache(L"CrashReport2024-01-31_235959123.json.gz");
  // Both spellings must work. The second run finds the report again because the first one kept it,
  // so two runs make two requests.
  for (const wchar_t* option : {L"--no-delete", L"--NO-DELETE"}) {
    const ProgramRun run = RunUpload(receiver_.BaseUrl("ok"), {option});
    EXPECT_NE(run.output.find("OK\nFound 0 pending PXM crash files\nDone.\n"), std::string::npos) << run.output;
    EXPECT_TRUE(PathExists(report));
    EXPECT_TRUE(PathExists(GetSidecarPath(report)));
  }
  EXPECT_EQ(receiver_.Requests().size(), 2u);
}

// A report counts as delivered only when the server itself accepted it: it
// stays cached through every other answer, and the next run delivers it.
TEST_F(UploadModeRun, UndeliveredReportStaysForTheNextRun) {
  const std::wstring report = Cache(L"CrashReport2024-01-31_235959123.json.gz");
  // Seven ways to fail, of which five are answers of the plain receiver. The refused connection
  // and the secure address add nothing to its list, so 5 requests are expected after the loop and
  // 6 after the delivery that follows.
  const std::string failures[] = {receiver_.BaseUrl("status-500"),  receiver_.BaseUrl("status-404"),
                                  receiver_.BaseUrl("redirect-302"), receiver_.BaseUrl("redirect-307"),
                                  receiver_.BaseUrl("close"),        HttpReceiver::RefusingBaseUrl(),
                                  receiver_.SecureBaseUrl("ok")};
  for (const std::string& base : failures) {
    SCOPED_TRACE(base);
    const ProgramRun run = RunUpload(base);
    // A failed upload does not end the run: the search for pending crash files still follows.
    EXPECT_NE(run.output.find("Failed to upload\nFound 0 pending PXM crash files\nDone.\n"), std::string::npos) << run.output;
    EXPECT_TRUE(PathExists(report));
    EXPECT_TRUE(PathExists(GetSidecarPath(report)));
  }
  // One request for each answer of the plain receiver, and no second one
  // for a redirect.
  EXPECT_EQ(receiver_.Requests().size(), 5u);

  const ProgramRun run = RunUpload(receiver_.BaseUrl("ok"));
  EXPECT_NE(run.output.find("OK\nFound 0 pending PXM crash files\nDone.\n"), std::string::npos) << run.output;
  EXPECT_FALSE(PathExists(report));
  EXPECT_FALSE(PathExists(GetSidecarPath(report)));
  EXPECT_EQ(receiver_.Requests().size(), 6u);
}

TEST_F(UploadModeRun, ReportsFailingTheirChecksAreNeverSent) {
  struct Case {
    const wchar_t* name;
    // A plain function pointer is enough, as lambdas that capture nothing convert to one.
    void (*spoil)(const std::wstring& report);
    const char* text;
  };
  const Case cases[] = {
      {L"CrashReportA.json.gz",
       [](const std::wstring& report) {
         Bytes bytes = ReadFileBytes(report);
         // XOR with a nonzero mask is sure to change the byte, and the file keeps its length, so
         // size alone can't give the damage away.
         bytes[bytes.size() / 2] ^= 0x55;
         WriteFileBytes(report, bytes);
       },
       "Corrupt report"},
      {L"CrashReportB.json.gz", [](const std::wstring& report) { DeleteFileW(GetSidecarPath(report).c_str()); },
       "Missing metadata"},
      {L"CrashReportC.json.gz",
       [](const std::wstring& report) {
         Bytes meta = ReadFileBytes(GetSidecarPath(report));
         // The project id starts at byte 28 of the sidecar. These are seven characters and a zero,
         // 8 bytes in all. The id becomes part of the request's path, where ../ would lead to
         // another address, so such an id must be refused.
         std::memcpy(meta.data() + 28, "../../x\0", 8);
         WriteFileBytes(GetSidecarPath(report), meta);
       },
       "Metadata corrupt or wrong version"},
      {L"CrashReportD.json.gz",
       [](const std::wstring& report) {
         Bytes meta = ReadFileBytes(GetSidecarPath(report));
         meta[8] = 0x01;
         WriteFileBytes(GetSidecarPath(report), meta);
       },
       "Unknown version"},
      {L"CrashReportE.json.gz",
       [](const std::wstring& report) {
         Bytes meta = ReadFileBytes(GetSidecarPath(report));
         // A zero as its first byte makes the id an empty text, which has an error of its own.
         meta[28] = 0;
         WriteFileBytes(GetSidecarPath(report), meta);
       },
       "ProjectID is empty"},
  };
  // Each report is first cached whole and then spoiled, so just one thing is wrong with it. All
  // five wait for a single run, which shows that a bad report does not keep the next from being
  // looked at.
  for (const Case& c : cases) c.spoil(Cache(c.name));

  const ProgramRun run = RunUpload(receiver_.BaseUrl("ok"));
  // The number counts the files found, before their checks, so the spoiled ones are included.
  EXPECT_EQ(run.output.rfind("Found 5 potential reports:\n", 0), 0u) << run.output;
  for (const Case& c : cases) {
    const std::wstring report = CacheFolder() + c.name;
    EXPECT_NE(run.output.find(Line(report) + c.text + "\n"), std::string::npos) << c.text << "\n" << run.output;
    EXPECT_TRUE(PathExists(report));
  }
  EXPECT_TRUE(receiver_.Requests().empty());
}

// The handler as a build without the test option makes it: the variables
// that point the tests' handler elsewhere change nothing, so the report
// cached under the variable's root is neither found nor sent.
TEST_F(UploadModeRun, DefaultBuildIgnoresTheTestOverrides) {
  const std::wstring report = Cache(L"CrashReport2024-01-31_235959123.json.gz");
  const ProgramRun run = RunUpload(receiver_.BaseUrl("ok"), {}, L"KorvoCrashHandler64Default.exe");
  // Just the last line is expected, because what this build finds in its own folders is outside
  // the test's control.
  EXPECT_NE(run.output.find("Done.\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(StdWideToUTF8(root_.path())), std::string::npos) << run.output;
  EXPECT_TRUE(receiver_.Requests().empty());
  EXPECT_TRUE(PathExists(report));

  // The counterpart: the test build finds and sends the same report, so its absence above was due
  // to the build and not to the report.
  const ProgramRun tests = RunUpload(receiver_.BaseUrl("ok"));
  EXPECT_NE(tests.output.find(Line(report)), std::string::npos) << tests.output;
  EXPECT_EQ(receiver_.Requests().size(), 1u);
  EXPECT_FALSE(PathExists(report));
}

// In-process, with an empty cache and no pending crash-metrics files: the
// crash-metrics address of the run.
TEST(UploadModeArguments, PxmUrlReplacesTheEventsAddress) {
  TestFolder temp;
  TempFolderOverride override(temp.path());
  std::error_code ignored;
  // Clears reports that other tests may have cached under the shared root. With an error code
  // given, a failure to remove does not throw.
  std::filesystem::remove_all(std::filesystem::path(UseTestCrashReportsRoot() + L"\\Korvo"), ignored);
  // Stops the test before any run if upload mode would look in another root, where it could send
  // and delete reports that are not the test's.
  ASSERT_EQ(GetCrashReportsRoot(), UseTestCrashReportsRoot());
  const EngineString builtIn = EventsUrl();
  struct Case {
    std::vector<std::wstring> arguments;
    std::string eventsUrl;
  };
  // The name must match by case, unlike --NO-DELETE; of two addresses the last wins; the first
  // argument is read too, not skipped as the program's path; and an empty value replaces the
  // built-in address with nothing.
  const Case cases[] = {
      {{L"handler.exe"}, builtIn.ToStd()},
      {{L"handler.exe", L"PXMURL=http://ignored/", L"pxmurl=x"}, builtIn.ToStd()},
      {{L"handler.exe", L"pxmUrl=http://first/", L"--NO-DELETE", L"pxmUrl=http://last/v1/events"},
       "http://last/v1/events"},
      {{L"pxmUrl=http://program-path-counts/"}, "http://program-path-counts/"},
      {{L"handler.exe", L"pxmUrl="}, ""},
  };
  for (const Case& c : cases) {
    // The address is kept between runs in one process. Without this reset, a case that expects the
    // built-in address could see the one set before it.
    EventsUrl() = builtIn;
    // A copy, since the argument array needs writable text and the cases are const.
    std::vector<std::wstring> storage = c.arguments;
    std::vector<wchar_t*> arguments;
    for (std::wstring& argument : storage) arguments.push_back(argument.data());
    StdoutCapture capture;
    EXPECT_EQ(RunUploadMode(static_cast<int>(arguments.size()), arguments.data()), 0);
    EXPECT_EQ(capture.Finish(), "Found 0 potential reports:\nFound 0 pending PXM crash files\nDone.\n");
    EXPECT_EQ(EventsUrl().ToStd(), c.eventsUrl);
  }
  // Later tests in this process must find the built-in address again.
  EventsUrl() = builtIn;
}

// The reports service gets the project id in its path; upload mode itself
// refuses a report without one.
TEST(UploadCrashReport, RefusesReportsItCannotAddress) {
  CachedReport report;
  report.projectId = "p";
  // The bytes are still empty here, and that is reported although the id is present.
  EXPECT_EQ(UploadCrashReport(report), kReportMissingReport);
  // Three bytes that are no gzip data are enough to get past the first check: the empty id is
  // reported, not the content.
  report.bytes = {1, 2, 3};
  report.projectId = "";
  EXPECT_EQ(UploadCrashReport(report), kReportEmptyProjectId);
}

}  // namespace
