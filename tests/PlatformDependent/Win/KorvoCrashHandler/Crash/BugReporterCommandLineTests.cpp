#include "PlatformDependent/Win/KorvoCrashHandler/Crash/BugReporterCommandLine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/StubBugReporter.h"
#include "tests/support/TestFolder.h"

namespace {

using Arguments = std::vector<std::wstring>;

// The path is put in quotes because an unquoted one would end at its first blank and name another
// program.
std::string StubTemplate(const std::string& rest) {
  return "\"" + StdWideToUTF8(StubBugReporter::ProgramPath()) + "\" " + rest;
}

// The defaults let a case state just what it changes. Metadata and files start empty, so a
// template that asks for them meets the nothing-found path.
struct Inputs {
  std::map<std::string, std::string> metaData;
  std::string appName = "Sky";
  std::string vendor = "Korvo Games";
  std::string info = "<not set>";
  std::string crashReportPath = "C:\\Crashes";
  std::vector<std::wstring> files;
  std::string crashHash = std::string(64, '0');
  std::string clientReportId = "report_1";
};

std::wstring Build(const std::string& commandTemplate, const Inputs& inputs, std::string* printed = nullptr) {
  CrashHandlerConfig config;
  config.metaData = inputs.metaData;
  config.appName = inputs.appName;
  config.vendor = inputs.vendor;
  config.info = inputs.info;
  config.crashReportPath = inputs.crashReportPath;
  // Capturing starts after the config is filled and ends right after the expansion, so the text
  // holds what the expansion printed and nothing from the later process start.
  StdoutCapture capture;
  std::wstring line =
      BuildBugReporterCommandLine(commandTemplate, config, inputs.files, inputs.crashHash, inputs.clientReportId);
  const std::string output = capture.Finish();
  if (printed) *printed = output;
  return line;
}

// Each case starts the stub with the expanded line and compares the
// arguments it got (after its own path) and what was printed.
TEST(BugReporterCommandLine, TokensReachTheReporterAsWholeArguments) {
  // Both long strings stay near 20,000 characters because a Windows process cannot be started with
  // a command line of 32,767 characters or more.
  const std::string longName(20000, 'N');
  // Quotes inside the value and backslashes at its end are the hard part of quoting: a backslash
  // that lands before a closing quote would escape it unless it is doubled.
  const std::string longValue = std::string(19990, 'v') + "\" --x \"\\\\";
  struct Case {
    const char* name;
    std::string rest;
    Inputs inputs;
    Arguments expected;
    std::string printed;
  };
  Inputs build;
  build.metaData = {{"Build", "123"}};
  Inputs twoFiles;
  twoFiles.files = {L"C:\\Crash 1\\A.json", L"C:\\Crash 1\\crash.dmp"};
  Inputs version;
  version.info = "1.2 beta";
  Inputs fixed;
  fixed.crashReportPath = "C:\\Users\\Me\\My Crashes";
  fixed.crashHash = std::string(64, 'a');
  // An empty value still has to arrive as an empty argument. If it vanished, the arguments after
  // it would move up by one.
  fixed.clientReportId = "";
  // These values look like template or command line syntax. They must come through as plain text,
  // so an inserted value may not be scanned for tokens again, and its quotes and backslashes need
  // escaping.
  Inputs hostile;
  hostile.appName = "Sky\" --x \"";
  hostile.vendor = "<attachFile:-f <file>>";
  hostile.info = "<meta:Build> <crashReportPath>";
  hostile.crashReportPath = "C:\\dir with blank\\";
  hostile.metaData = {{"X", "<meta:X>\\\""}, {"Build", "7"}};
  // The second file is named like the token itself, which shows that a file name put into the
  // attachment text is not expanded once more.
  hostile.files = {L"C:\\a\\\" --y \"\\", L"<file>"};
  Inputs longMeta;
  longMeta.metaData = {{"Long", longValue}};

  const Case cases[] = {
      {"meta with the key", "<meta:Build>", build, {L"123"}, ""},
      {"meta without the key, twice", "<meta:Build> x <meta:Build>", Inputs(), {L"", L"x", L""},
       "Warning: couldn't find metadata 'Build'\n"},
      {"meta without a name or its close", "<meta:> <meta:a-b> <meta:Build", build,
       {L"<meta:>", L"<meta:a-b>", L"<meta:Build"}, ""},
      {"attachments, two files", "<attachFile:-f '<file>'>", twoFiles,
       {L"-f", L"'C:\\Crash 1\\A.json'", L"-f", L"'C:\\Crash 1\\crash.dmp'"}, ""},
      {"attachments, no file", "<attachFile:-f '<file>'> end", Inputs(), {L"end"}, ""},
      {"version is the info text, other cases stay", "<version> <AppName> <file>", version,
       {L"1.2 beta", L"<AppName>", L"<file>"}, ""},
      {"every fixed token", "<appName> <vendor> <crashReportPath> <crashReportHash> <clientReportID>", fixed,
       {L"Sky", L"Korvo Games", L"C:\\Users\\Me\\My Crashes", std::wstring(64, L'a'), L""}, ""},
      {"the template's own quotes and text around values",
       "\"<crashReportPath>\" --app=<appName> \"--vendor=<vendor>!\" C:\\x\\<appName>",
       fixed,
       {L"C:\\Users\\Me\\My Crashes", L"--app=Sky", L"--vendor=Korvo Games!", L"C:\\x\\Sky"}, ""},
      {"values that look like syntax",
       "<appName> \"<appName>\" <vendor> <version> \"<crashReportPath>\" <meta:X> <attachFile:<file>>",
       hostile,
       {L"Sky\" --x \"", L"Sky\" --x \"", L"<attachFile:-f <file>>", L"<meta:Build> <crashReportPath>", L"C:\\dir with blank\\",
        L"<meta:X>\\\"", L"C:\\a\\\" --y \"\\", L"<file>"},
       ""},
      {"a 20,000-character name", "<meta:" + longName + ">", Inputs(), {L""},
       "Warning: couldn't find metadata '" + longName + "'\n"},
      {"a 20,000-character value", "<meta:Long>", longMeta, {StdUTF8ToWide(longValue)}, ""},
      {"a 20,000-character value in quotes", "\"<meta:Long>\"", longMeta, {StdUTF8ToWide(longValue)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubBugReporter stub;
    std::string printed;
    std::wstring line = Build(StubTemplate(c.rest), c.inputs, &printed);
    EXPECT_EQ(printed, c.printed);
    DWORD error = 0;
    ASSERT_TRUE(StartBugReporter(line, &error)) << error;
    BugReporterRun run;
    ASSERT_TRUE(stub.WaitForRun(&run));
    // The stub reports its raw command line as well, so this shows that the start passed the
    // expanded text on unchanged.
    EXPECT_EQ(run.commandLine, line);
    // At least the program path must be there, or begin() + 1 below would step past the end.
    ASSERT_FALSE(run.arguments.empty());
    EXPECT_EQ(run.arguments[0], StubBugReporter::ProgramPath());
    const Arguments got(run.arguments.begin() + 1, run.arguments.end());
    // Long values would drown a failure message: their heads are enough.
    std::string heads;
    for (const std::wstring& argument : got) heads += "[" + StdWideToUTF8(argument.substr(0, 100)) + "] ";
    EXPECT_TRUE(got == c.expected) << heads;
  }
}

// Template text that holds no token is passed on as written.
TEST(BugReporterCommandLine, TemplateWithoutTokensStaysAsWritten) {
  const std::string text = "report.exe -a 'b' \"c d\" e\\\\\"f\" <meta:> <unknown> <attachFile:no file here>";
  EXPECT_EQ(Build(text, Inputs()), StdUTF8ToWide(text));
}

// A token of 10,000 characters and a long line of unclosed openings are
// read in one pass, without deep recursion.
TEST(BugReporterCommandLine, LongTemplatesAreExpandedInOnePass) {
  Inputs inputs;
  inputs.files = {L"A"};
  std::string openings;
  // Each round adds 18 characters and two openings, so the text has 360,000 characters and 40,000
  // openings without a close. A fresh search to the end from each opening would take quadratic
  // time. The line is compared only as text, being far too long to start a process with.
  for (int i = 0; i < 20000; ++i) openings += "<attachFile:<meta:";
  const std::string tokenName(10000, 'w');
  inputs.metaData = {{tokenName, "v"}};
  const std::wstring line = Build("r.exe <meta:" + tokenName + "> " + openings, inputs);
  // The value is wrapped in quotes even though it holds no blank: v becomes "v". The unclosed
  // openings follow as written.
  EXPECT_EQ(line, L"r.exe \"v\" " + StdUTF8ToWide(openings));
}

TEST(BugReporterCommandLine, TheProgramIsTheFirstArgumentNeverAShorterName) {
  TestFolder folder;
  const std::wstring spaced = folder.Child(L"dir with blank");
  ASSERT_TRUE(CreateDirectoryW(spaced.c_str(), nullptr));
  const std::wstring program = spaced + L"\\reporter.exe";
  // The stub is copied so that a runnable program exists under a path with blanks.
  ASSERT_TRUE(CopyFileW(StubBugReporter::ProgramPath().c_str(), program.c_str(), TRUE));

  EXPECT_EQ(ResolveCommandLineProgram(L"\"" + program + L"\" --x"), program);
  // Without an extension the name still resolves to reporter.exe, as the Windows program search
  // adds .exe.
  EXPECT_EQ(ResolveCommandLineProgram(L"\"" + spaced + L"\\reporter\" --x"), program);
  EXPECT_EQ(ResolveCommandLineProgram(L""), L"");

  // Unquoted, the first argument names no program: nothing is tried at the
  // later blanks, so nothing starts.
  StubBugReporter stub;
  std::wstring unquoted = program + L" --x";
  DWORD error = 0;
  EXPECT_FALSE(StartBugReporter(unquoted, &error));
  // The first argument ends at the blank after dir, and no program of that name exists, hence this
  // error.
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::wstring quoted = L"\"" + program + L"\" --x";
  ASSERT_TRUE(StartBugReporter(quoted, &error)) << error;
  BugReporterRun run;
  ASSERT_TRUE(stub.WaitForRun(&run));
  // The quotes group the path and are gone once the line is split into arguments.
  EXPECT_EQ(run.arguments, (Arguments{program, L"--x"}));
}

// The stub's own image under other names: only an .exe or a .com image
// starts; any other file is refused, with the reason printed.
TEST(BugReporterCommandLine, OnlyExecutableImagesStart) {
  TestFolder folder;
  struct Case {
    const wchar_t* name;
    bool present;
    bool starts;
    DWORD error;
  };
  const Case cases[] = {
      {L"reporter.exe", true, true, 0},
      {L"reporter.COM", true, true, 0},
      {L"reporter.bat", true, false, ERROR_BAD_EXE_FORMAT},
      {L"reporter.exe.cmd", true, false, ERROR_BAD_EXE_FORMAT},
      {L"reporter", true, false, ERROR_BAD_EXE_FORMAT},
      {L"missing.bat", false, false, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StdWideToUTF8(c.name));
    const std::wstring program = folder.Child(c.name);
    if (c.present) {
      ASSERT_TRUE(CopyFileW(StubBugReporter::ProgramPath().c_str(), program.c_str(), TRUE));
    }
    StubBugReporter stub;
    std::wstring line = L"\"" + program + L"\" --x";
    DWORD error = 0;
    StdoutCapture capture;
    EXPECT_EQ(StartBugReporter(line, &error), c.starts);
    const std::string printed = capture.Finish();
    if (c.starts) {
      BugReporterRun run;
      ASSERT_TRUE(stub.WaitForRun(&run));
      EXPECT_EQ(run.arguments, (Arguments{program, L"--x"}));
    } else {
      EXPECT_EQ(error, c.error);
      const std::string refusal =
          "Bug reporter \"" + StdWideToUTF8(program) + "\" is not an executable image (.exe or .com), not starting it\n";
      EXPECT_EQ(printed, c.present ? refusal : "");
    }
  }
}

}  // namespace
