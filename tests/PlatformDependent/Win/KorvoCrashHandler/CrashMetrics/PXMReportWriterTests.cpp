/*
 * Exercises the life of a crash report file: the event text from the config is checked and the
 * file created, the crash details are then written into it again on each update, and Close
 * releases it. The event text is a header line, a line feed and a JSON object whose
 * msg.eventData.value receives the serialized details as a string. A backup copy and a separate
 * plain JSON file are written beside it, and both depend on the create step having succeeded.
 * Failures show up as return values and as text on stdout, which the tests compare.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMReportWriter.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <windows.h>

#include <string>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

const char kHeader[] = R"({"appid":"app-1","userid":"user-1","machineid":"machine-1"})";
// The null is the place the details go. The members around it, with a fraction, a mixed array and
// a trailing flag, are there to show that a rewrite keeps the rest of the event and its order.
const char kEvent[] =
    R"({"type":"crash","msg":{"eventData":{"key":"CrashDetails","value":null},"other":[1,2.5,"x"]},"tail":true})";

// A writer for an editor crash whose files go to a fresh folder; the
// backup's folder does not exist yet.
struct EditorCrash {
  // The two path members below are built from folder during initialisation, so it has to be
  // declared first.
  TestFolder folder;
  CrashHandlerConfig config;
  std::wstring crashFile = folder.Child(L"pxm\\crash.pxm");
  std::wstring backupFile = folder.Child(L"backup\\new\\crash.pxm.bak");
  CrashDetailsData details;

  EditorCrash() {
    config.isEditor = true;
    config.crashEventString = std::string(kHeader) + "\n" + kEvent;
    config.pxmCrashFilePath = StdWideToUTF8(crashFile);
    config.pxmBackupFilePath = StdWideToUTF8(backupFile);
    details.crash_guid = EngineString("guid-1", kMemCrashDetails);
  }
};

// The event as the file holds it: the header line, one line feed, the
// event with the details as a string.
std::string ExpectedFile(const CrashDetailsData& details) {
  // Works on a copy because the flag must be set for the comparison without changing the caller's
  // details. UpdateCrashDetails serializes in the hashed form, so the expected text has to as
  // well.
  CrashDetailsData hashed(details);
  hashed.is_hashed = true;
  rapidjson::Document event;
  event.Parse(kEvent);
  const std::string text = SerializeCrashDetails(hashed).ToStd();
  // Escapes by hand what a JSON writer would: {"a":1} becomes {\"a\":1}. Quotes and backslashes
  // are enough as long as the serialized text contains no raw control characters.
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string body = kEvent;
  // The word null occurs once in kEvent, so the search finds the value member. A second null
  // placed earlier in that text would break this.
  body.replace(body.find("null"), 4, "\"" + escaped + "\"");
  return std::string(kHeader) + "\n" + body;
}

DWORD OpenError(const std::wstring& path) {
  // All sharing modes are granted here, so a sharing violation can only come from what the other
  // holder refuses.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return ERROR_SUCCESS;
}

TEST(PXMReportWriter, UnusableEventsMakeNoFile) {
  struct Case {
    const char* name;
    std::string event;
    bool noPath;
    std::string message;
  };
  const std::string header = kHeader;
  // Offsets count from the start of the JSON object, not of the whole event text: in {bad the
  // parser stops at the b, offset 1. In the deep nesting row, offset 261 is the five characters
  // before the first bracket plus 256 brackets, so parsing ends long before all 100000 are read.
  // Rows with an empty message hold valid JSON that is not a crash details event, and these are
  // refused silently.
  const Case cases[] = {
      {"no event", "", false, "CreateAndPrepareCrashFile: No crash event string received from editor\n"},
      {"no path", header + "\n" + kEvent, true, "CreateAndPrepareCrashFile: No crash file path configured\n"},
      {"header only", header, false, "CreateAndPrepareCrashFile: No newline separator in crash event string\n"},
      {"no object", header + "\n[1, 2]", false,
       "CreateAndPrepareCrashFile: No JSON object after newline in crash event string\n"},
      {"broken object", header + "\n{bad", false,
       "CreateAndPrepareCrashFile: Failed to parse event body JSON (error 4 at offset 1)\n"},
      {"trailing text", header + "\n{} {}", false,
       "CreateAndPrepareCrashFile: Failed to parse event body JSON (error 2 at offset 3)\n"},
      // Past the nesting a parse can take: tens of thousands of '['.
      {"nested too deeply", header + "\n{\"v\":" + std::string(100000, '['), false,
       "CreateAndPrepareCrashFile: Failed to parse event body JSON (error 16 at offset 261)\n"},
      {"other key", header + "\n{\"msg\":{\"eventData\":{\"key\":\"Other\",\"value\":1}}}", false, ""},
      {"key not text", header + "\n{\"msg\":{\"eventData\":{\"key\":7,\"value\":1}}}", false, ""},
      {"no value", header + "\n{\"msg\":{\"eventData\":{\"key\":\"CrashDetails\"}}}", false, ""},
      {"eventData not object", header + "\n{\"msg\":{\"eventData\":[]}}", false, ""},
      {"no msg", header + "\n{\"eventData\":{\"key\":\"CrashDetails\",\"value\":1}}", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorCrash crash;
    // The config is changed before the writer is constructed from it, and each row gets its own
    // folder so that no file of an earlier row can be found.
    crash.config.crashEventString = c.event;
    if (c.noPath) crash.config.pxmCrashFilePath.clear();
    PXMReportWriter writer(crash.config);
    writer.SetBackupPath(crash.config.pxmBackupFilePath);
    StdoutCapture capture;
    EXPECT_FALSE(writer.CreateAndPrepareCrashFile());
    // An update after a failed create must do nothing, even though a backup path is set. The
    // capture spans both calls, so an extra message from this one would fail the comparison below.
    writer.UpdateCrashDetails(crash.details);
    EXPECT_EQ(capture.Finish(), c.message);
    EXPECT_FALSE(PathExists(crash.crashFile));
    EXPECT_FALSE(PathExists(crash.backupFile));
    // The plain JSON is refused as well, and the target folder must not be left behind.
    EXPECT_FALSE(writer.WriteBugReporterJson(crash.details, crash.folder.Child(L"bug\\report.json")));
    EXPECT_FALSE(PathExists(crash.folder.Child(L"bug")));
  }
}

TEST(PXMReportWriter, EveryRewriteLeavesTheEventWithTheDetailsAndAnIdenticalBackup) {
  EditorCrash crash;
  PXMReportWriter writer(crash.config);
  ASSERT_TRUE(writer.CreateAndPrepareCrashFile());
  writer.SetBackupPath(crash.config.pxmBackupFilePath);
  // Held without sharing: the upload side sees it in use.
  EXPECT_EQ(OpenError(crash.crashFile), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // The long hint makes the first version of the file larger than the second, so leftover bytes
  // would show if the file were not cut to its new length.
  crash.details.debug_hint = EngineString(std::string(300, 'h'), kMemCrashDetails);
  writer.UpdateCrashDetails(crash.details);
  // The crash file is still held without sharing, so the backup is the copy that can be read at
  // this point.
  EXPECT_EQ(ReadFileText(crash.backupFile), ExpectedFile(crash.details));
  // A shorter text leaves nothing of the longer one behind.
  crash.details.debug_hint = EngineString("short", kMemCrashDetails);
  // UpdateCrashDetails sets the flag on the caller's object, so it is cleared first to show that
  // each call sets it again.
  crash.details.is_hashed = false;
  writer.UpdateCrashDetails(crash.details);
  EXPECT_TRUE(crash.details.is_hashed);
  const std::string expected = ExpectedFile(crash.details);
  EXPECT_EQ(ReadFileText(crash.backupFile), expected);

  // Close gives up the exclusive handle; before it, reading the crash file would fail with the
  // sharing violation seen above.
  writer.Close();
  EXPECT_EQ(ReadFileText(crash.crashFile), expected);
  rapidjson::Document event;
  // Parsing starts after the first line feed because the header line is a JSON object of its own,
  // and two root values would be a parse error.
  event.Parse(expected.c_str() + expected.find('\n') + 1);
  ASSERT_TRUE(event.IsObject());
  // The details are embedded as a string holding JSON, not as a nested object, so a reader has to
  // parse them a second time.
  EXPECT_TRUE(event["msg"]["eventData"]["value"].IsString());
  EXPECT_EQ(event["msg"]["other"][1].GetDouble(), 2.5);
  // Closed, no write touches the file again.
  crash.details.debug_hint = EngineString("after close", kMemCrashDetails);
  writer.UpdateCrashDetails(crash.details);
  EXPECT_EQ(ReadFileText(crash.crashFile), expected);
}

TEST(PXMReportWriter, BugReporterFileHoldsThePlainDetails) {
  EditorCrash crash;
  PXMReportWriter writer(crash.config);
  // The plain file is only written once the crash file has been prepared, so this call is a
  // precondition and not just setup.
  ASSERT_TRUE(writer.CreateAndPrepareCrashFile());
  ThreadInfoData thread;
  BaseStackFrameData frame;
  frame.function_name = EngineString("Game::Crash", kMemCrashDetails);
  thread.stacktrace.PushBack(frame);
  crash.details.plainThreads.PushBack(thread);
  // With one thread in each set, the output shows which one the serializer picks. The name
  // Game::Crash exists only in the plain set, so finding it proves the choice.
  crash.details.hashedThreads.PushBack(ThreadInfoData());

  const std::wstring path = crash.folder.Child(L"temp\\BugReporterCrashReportJson\\CrashReport_guid-1.json");
  EXPECT_TRUE(writer.WriteBugReporterJson(crash.details, path));
  EXPECT_FALSE(crash.details.is_hashed);
  const std::string text = ReadFileText(path);
  // is_hashed is false here, so serializing again gives the plain form to compare with. Unlike the
  // crash file, this file holds the bare details without header or event.
  EXPECT_EQ(text, SerializeCrashDetails(crash.details).ToStd());
  EXPECT_EQ(text.find("hash_version"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("function_name":"Game::Crash")"), std::string::npos) << text;

  // A folder in the file's place.
  const std::wstring folderInTheWay = crash.folder.Child(L"taken");
  ASSERT_TRUE(CreateDirectoryW(folderInTheWay.c_str(), nullptr));
  StdoutCapture capture;
  EXPECT_FALSE(writer.WriteBugReporterJson(crash.details, folderInTheWay));
  EXPECT_EQ(capture.Finish(), "Failed to write JSON to file: " + StdWideToUTF8(folderInTheWay) + " \n");
}

TEST(PXMReportWriter, FilesThatCannotBeCreatedAreReported) {
  EditorCrash crash;
  const std::wstring blocker = crash.folder.Child(L"file");
  // A regular file stands where a folder would be needed, so no path below it can be created.
  WriteFileBytes(blocker, {'x'});
  const std::string blocked = StdWideToUTF8(blocker) + "\\crash.pxm";
  {
    crash.config.pxmCrashFilePath = blocked;
    PXMReportWriter writer(crash.config);
    StdoutCapture capture;
    EXPECT_FALSE(writer.CreateAndPrepareCrashFile());
    // rfind with position 0 tests for a prefix. The system error number after it is left open.
    EXPECT_EQ(capture.Finish().rfind("CreateAndPrepareCrashFile: Failed to create file \"" + blocked + "\" (error ", 0),
              0u);
  }
  crash.config.pxmCrashFilePath = StdWideToUTF8(crash.crashFile);
  PXMReportWriter writer(crash.config);
  ASSERT_TRUE(writer.CreateAndPrepareCrashFile());
  // No backup path has been set on this writer yet, so the backup is refused.
  EXPECT_FALSE(writer.WriteBackupFile(EngineString("text", kMemCrashDetails)));
  writer.SetBackupPath(blocked);
  StdoutCapture capture;
  // The crash file itself is fine in this second part, so the message comes from the backup alone.
  writer.UpdateCrashDetails(crash.details);
  EXPECT_EQ(capture.Finish().rfind("Failed to create backup file \"" + blocked + "\" (error ", 0), 0u);
}

}  // namespace
