#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMCrashUploader.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileHandle.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PendingCrashFolder.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpReceiver.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempFolderOverride.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

const std::string kHeader = R"({"appid":"a1","userid":"u1","machineid":"m1","runmode":"player","platformid":7})";
const std::string kFallback = R"({"appid":"fa","userid":"fu","machineid":"fm","runmode":"player"})";
const std::string kHeaderWithoutMachine = R"({"appid":"a1","userid":"u1","runmode":"editor"})";

EngineString Text(const char* text) { return EngineString(text, kMemCrashDetails); }

// Crash details as a crash leaves them: a walked thread, a module, timings
// and four error tags.
CrashDetailsData StoredDetails() {
  CrashDetailsData details;
  details.timestamp = 1766700000123;
  details.crash_guid = Text("guid-1");
  details.debug_hint = Text("Minidump collected");
  ThreadInfoData thread;
  thread.thread_id = 7;
  thread.exception_code = 0xC0000005;
  BaseStackFrameData frame;
  frame.instruction_addr = 0x140001234;
  thread.stacktrace.PushBack(frame);
  details.hashedThreads.PushBack(thread);
  ModuleData module;
  module.image_addr = 0x140000000;
  module.code_file = Text("c0de");
  details.hashedModules.PushBack(module);
  details.stage_timings.PushBack({3, 12});
  for (const char* tag : {"e1", "e2", "e3", "e4"}) details.AddError(tag);
  return details;
}

// The event document with `detailsText` as the value of the event that
// `key` names (a null key: no key member), compact, with members the
// uploader must carry along untouched.
std::string EventWithDetailsText(const std::string& detailsText,
                                 const rapidjson::Value& key = rapidjson::Value("CrashDetails")) {
  rapidjson::Document event(rapidjson::kObjectType);
  auto& allocator = event.GetAllocator();
  rapidjson::Value eventData(rapidjson::kObjectType);
  if (!key.IsNull()) {
    rapidjson::Value keyCopy(key, allocator);
    eventData.AddMember("key", keyCopy, allocator);
  }
  eventData.AddMember("value", rapidjson::Value(detailsText.c_str(), allocator), allocator);
  rapidjson::Value msg(rapidjson::kObjectType);
  msg.AddMember("eventData", eventData, allocator);
  msg.AddMember("name", "crash", allocator);
  event.AddMember("type", "analytics.crash.v1", allocator);
  event.AddMember("msg", msg, allocator);
  rapidjson::Value extra(rapidjson::kArrayType);
  extra.PushBack(1, allocator).PushBack("two", allocator);
  event.AddMember("extra", extra, allocator);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  event.Accept(writer);
  return buffer.GetString();
}

std::string Event(const CrashDetailsData& details) { return EventWithDetailsText(SerializeCrashDetails(details).ToStd()); }

std::string PendingText(const std::string& header, const CrashDetailsData& details) {
  return header + "\n" + Event(details);
}

CrashDetailsData WithTags(CrashDetailsData details, std::initializer_list<const char*> tags) {
  for (const char* tag : tags) details.AddError(tag);
  return details;
}

void WriteText(const std::wstring& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// For the Linux-side check with Python's json (check_pxm_upload.py).
void KeepForLinuxCheck(const std::wstring& file, const wchar_t* name) {
  const char* variable = std::getenv("KORVO_PXM_UPLOAD_DIR");
  if (variable == nullptr) return;
  const std::wstring target = StdUTF8ToWide(variable) + L"\\" + name;
  EXPECT_TRUE(CopyFileW(file.c_str(), target.c_str(), FALSE)) << GetLastError();
}

// The pending folder of a temporary folder of the test's own, and events
// sent to the loopback receiver.
class PendingCrashFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.Connect()) << receiver_.error();
    CreateDirectoryW(Folder().c_str(), nullptr);
    builtInUrl_ = EventsUrl();
  }
  void TearDown() override { EventsUrl() = builtInUrl_; }

  static std::wstring Folder() { return GetPendingCrashFolder(); }
  static std::wstring Pending(const std::wstring& name, const std::string& text) {
    const std::wstring path = Folder() + name;
    WriteText(path, text);
    return path;
  }
  static void SaveFallback(const std::string& text) { WriteText(GetFallbackHeaderPath(), text); }

  // One pass against `url`; its output.
  static std::string Process(const std::string& url, const std::wstring& crashMetricsFile = L"",
                             const std::wstring& backupFile = L"") {
    EventsUrl() = EngineString(url, kMemGeneral);
    StdoutCapture capture;
    PXMCrashUploader::ProcessPendingCrashFiles(crashMetricsFile, backupFile);
    return capture.Finish();
  }
  std::string EventsAddress(const char* answer) const { return receiver_.BaseUrl(answer) + "/v1/events"; }

  TestFolder temp_;
  TempFolderOverride override_{temp_.path()};
  HttpReceiver receiver_;
  EngineString builtInUrl_;
};

TEST_F(PendingCrashFiles, DeliveredFileIsPostedUnderItsHeaderAndDeleted) {
  SaveFallback(kFallback);
  const std::string event = Event(StoredDetails());
  const std::wstring file = Pending(L"crash-1.pxm", kHeader + "\n" + event);

  const std::string output = Process(EventsAddress("ok"));
  EXPECT_EQ(output.rfind("PXM: Valid fallback header loaded from " + StdWideToUTF8(GetFallbackHeaderPath()) +
                             "\nFound 1 pending PXM crash files\n",
                         0),
            0u)
      << output;
  const auto requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/events");
  EXPECT_EQ(requests[0].contentType, "application/json");
  EXPECT_EQ(requests[0].accept, "*/*");
  EXPECT_TRUE(requests[0].contentLengthMatches);
  EXPECT_EQ(requests[0].body, "{\"common\":" + kHeader + "}\n" + event);
  EXPECT_FALSE(PathExists(file));
  // Nothing is left pending, so the fallback header goes too.
  EXPECT_FALSE(PathExists(GetFallbackHeaderPath()));
}

// Each failure adds its tags to the file's details (five kept) and leaves
// everything else of the file as it was; the Linux-side check reads the
// rewritten files with Python's json.
TEST_F(PendingCrashFiles, FailedUploadAnnotatesTheFileAndKeepsIt) {
  struct Case {
    const wchar_t* name;
    std::string header;
    std::string url;
    std::initializer_list<const char*> tags;
    std::string logLine;
  };
  const Case cases[] = {
      {L"status-500.pxm", kHeader, EventsAddress("status-500"), {"upload:8", "upload_http:500"},
       "PXMCrashUploader::UploadContent: Failed (status: 8, HTTP: 500, Win32: 0)\n"},
      {L"refused.pxm", kHeader, HttpReceiver::RefusingBaseUrl() + "/v1/events", {"upload:8", "upload_win32:12029"},
       "PXMCrashUploader::UploadContent: Failed (status: 8, HTTP: 0, Win32: 12029)\n"},
      // Without a fallback header nothing repairs it, and nothing is sent.
      {L"invalid-header.pxm", kHeaderWithoutMachine, EventsAddress("ok"), {"invalid_metrics_header"},
       "PXMCrashUploader::UploadContent: Invalid metrics header - missing required field(s). Header: " +
           kHeaderWithoutMachine + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StdWideToUTF8(c.name));
    const std::wstring file = Pending(c.name, PendingText(c.header, StoredDetails()));
    const std::string output = Process(c.url);
    EXPECT_NE(output.find(c.logLine), std::string::npos) << output;
    EXPECT_EQ(ReadFileText(file), PendingText(c.header, WithTags(StoredDetails(), c.tags)));
    KeepForLinuxCheck(file, c.name);
    DeleteFileW(file.c_str());
  }
  EXPECT_EQ(receiver_.Requests().size(), 1u);
}

// A second failure keeps the newest five tags, and a file that finally
// goes through is deleted.
TEST_F(PendingCrashFiles, FileThatKeepsFailingCarriesTheNewestTags) {
  const std::wstring file = Pending(L"crash.pxm", PendingText(kHeader, StoredDetails()));
  Process(EventsAddress("status-503"));
  Process(EventsAddress("status-404"));
  const CrashDetailsData twice = WithTags(StoredDetails(), {"upload:8", "upload_http:503", "upload:8", "upload_http:404"});
  ASSERT_EQ(twice.errors.size(), 5u);
  EXPECT_EQ(twice.errors[0], StringView("e4"));
  EXPECT_EQ(ReadFileText(file), PendingText(kHeader, twice));

  Process(EventsAddress("ok"));
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(receiver_.Requests().size(), 3u);
}

TEST_F(PendingCrashFiles, InvalidHeaderIsRepairedFromTheFallback) {
  SaveFallback(kFallback);
  const std::string event = Event(StoredDetails());
  const std::wstring file = Pending(L"crash.pxm", kHeaderWithoutMachine + "\n" + event);

  const std::string output = Process(EventsAddress("ok"));
  EXPECT_NE(output.find("PXM: Patched invalid header in \"" + StdWideToUTF8(file) + "\" with fallback\n"),
            std::string::npos)
      << output;
  const auto requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"common":{"appid":"fa","userid":"fu","machineid":"fm","runmode":"editor"}})" "\n" + event);
  EXPECT_FALSE(PathExists(file));
}

// The repair reaches the disk only through a failed attempt's rewrite.
TEST_F(PendingCrashFiles, RepairedHeaderIsStoredByAFailedAttempt) {
  SaveFallback(kFallback);
  const std::wstring file = Pending(L"crash.pxm", kHeaderWithoutMachine + "\n" + Event(StoredDetails()));
  Process(EventsAddress("status-500"));
  EXPECT_EQ(ReadFileText(file), PendingText(R"({"appid":"fa","userid":"fu","machineid":"fm","runmode":"editor"})",
                                            WithTags(StoredDetails(), {"upload:8", "upload_http:500"})));
  EXPECT_TRUE(PathExists(GetFallbackHeaderPath()));
}

TEST_F(PendingCrashFiles, OnlyTheHeaderAndTemporaryFilesMeanNothingIsPending) {
  SaveFallback(kFallback);
  Pending(L"a.tmp", PendingText(kHeader, StoredDetails()));
  const std::string output = Process(EventsAddress("ok"));
  EXPECT_NE(output.find("Found 0 pending PXM crash files\n"), std::string::npos) << output;
  EXPECT_FALSE(PathExists(GetFallbackHeaderPath()));
  EXPECT_TRUE(PathExists(Folder() + L"a.tmp"));
  EXPECT_TRUE(receiver_.Requests().empty());
}

// The file system ignores case, so only the ".tmp" ending can show that the
// filter does not.
TEST_F(PendingCrashFiles, FindPendingCrashFilesFiltersByExactName) {
  for (const wchar_t* name : {L".header", L"a.tmp", L".tmp", L"b.TMP", L"tmp", L"c.pxm", L"d.tmp.pxm", L".header.pxm"}) {
    Pending(name, "x");
  }
  CreateDirectoryW((Folder() + L"folder.pxm").c_str(), nullptr);
  std::vector<std::wstring> found = PXMCrashUploader::FindPendingCrashFiles(Folder());
  std::sort(found.begin(), found.end());
  std::vector<std::wstring> expected;
  for (const wchar_t* name : {L".header.pxm", L"b.TMP", L"c.pxm", L"d.tmp.pxm", L"tmp"}) {
    expected.push_back(Folder() + name);
  }
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(PXMCrashUploader::FindPendingCrashFiles(temp_.Child(L"missing\\")).empty());
}

// The backup follows the crash-metrics file when that is named and exists,
// and otherwise every file, so the last one processed stays in it.
TEST_F(PendingCrashFiles, BackupHoldsTheNamedFileOrTheLastOne) {
  SaveFallback(kFallback);
  CrashDetailsData other = StoredDetails();
  other.crash_guid = Text("guid-2");
  const std::wstring first = Pending(L"first.pxm", PendingText(kHeader, StoredDetails()));
  const std::wstring second = Pending(L"second.pxm", PendingText(kHeader, other));
  std::vector<std::wstring> order = PXMCrashUploader::FindPendingCrashFiles(Folder());
  ASSERT_EQ(order.size(), 2u);
  const std::wstring backup = temp_.Child(L"backup\\crash.pxm");
  const std::string refused = HttpReceiver::RefusingBaseUrl() + "/v1/events";

  Process(refused, L"", backup);
  EXPECT_EQ(ReadFileText(backup), ReadFileText(order[1]));
  Process(refused, temp_.Child(L"no-such-file.pxm"), backup);
  EXPECT_EQ(ReadFileText(backup), ReadFileText(order[1]));
  Process(refused, order[0], backup);
  EXPECT_EQ(ReadFileText(backup), ReadFileText(order[0]));
  EXPECT_NE(ReadFileText(order[0]), ReadFileText(order[1]));
  EXPECT_TRUE(PathExists(first) && PathExists(second));

  // No fallback header, no backup.
  DeleteFileW(backup.c_str());
  DeleteFileW(GetFallbackHeaderPath().c_str());
  Process(refused, L"", backup);
  EXPECT_FALSE(PathExists(backup));
}

TEST_F(PendingCrashFiles, EmptyFilesAndFilesWithoutLineFeedStay) {
  const std::wstring empty = Pending(L"empty.pxm", "");
  const std::wstring oneLine = Pending(L"one-line.pxm", kHeader);
  const std::string output = Process(EventsAddress("ok"));
  EXPECT_NE(output.find("PXMCrashUploader::UploadContent: Invalid crash report format\n"), std::string::npos)
      << output;
  EXPECT_EQ(ReadFileText(empty), "");
  EXPECT_EQ(ReadFileText(oneLine), kHeader);
  EXPECT_TRUE(receiver_.Requests().empty());
}

// A delivered file that can't be marked for deletion (a read-only one) is
// sent again next run: the pass says so and counts it as pending, so the
// fallback header stays.
TEST_F(PendingCrashFiles, ADeliveredFileThatCannotBeDeletedIsLoggedAndStays) {
  SaveFallback(kFallback);
  const std::wstring file = Pending(L"read-only.pxm", PendingText(kHeader, StoredDetails()));
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string output = Process(EventsAddress("ok"));
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(output.find("PXM: Sent \"" + StdWideToUTF8(file) + "\" but could not delete it (error 5); it stays pending\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(receiver_.Requests().size(), 1u);
  EXPECT_EQ(ReadFileText(file), PendingText(kHeader, StoredDetails()));
  EXPECT_TRUE(PathExists(GetFallbackHeaderPath()));
}

// A file larger than any crash-metrics file is left as it is, with a log
// line, and the files after it are still sent.
TEST_F(PendingCrashFiles, AFileTooLargeToHandleIsSkippedAndTheRestAreSent) {
  const std::wstring huge = Folder() + L"huge.pxm";
  {
    FileHandle file(CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(kMaxPendingFileBytes + 1);
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
  }
  const std::wstring first = Pending(L"a.pxm", PendingText(kHeader, StoredDetails()));
  const std::wstring last = Pending(L"z.pxm", PendingText(kHeader, StoredDetails()));

  const std::string output = Process(EventsAddress("ok"));
  EXPECT_NE(output.find("PXM: Skipping \"" + StdWideToUTF8(huge) +
                        "\" (67108865 bytes, more than a crash-metrics file holds)\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(receiver_.Requests().size(), 2u);
  EXPECT_FALSE(PathExists(first));
  EXPECT_FALSE(PathExists(last));
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  ASSERT_TRUE(GetFileAttributesExW(huge.c_str(), GetFileExInfoStandard, &attributes));
  EXPECT_EQ((uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow, kMaxPendingFileBytes + 1);
}

// A file whose details hold 400,000 tags (a few MB) keeps its newest three
// beside the failure's two: the surplus goes in one step, not one tag at a
// time over the whole list (which took minutes).
TEST(PXMCrashUploader, AnnotationOfAFileWithTooManyTagsKeepsTheNewest) {
  std::string tags;
  for (int i = 0; i < 400000; ++i) tags += (i == 0 ? "\"t" : ",\"t") + std::to_string(i) + "\"";
  std::string details = SerializeCrashDetails(StoredDetails()).ToStd();
  const size_t errors = details.find("\"errors\":[");
  ASSERT_NE(errors, std::string::npos) << details;
  details.replace(errors, details.find(']', errors) + 1 - errors, "\"errors\":[" + tags + "]");
  HttpResult result;
  result.status = 8;
  result.httpStatus = 500;

  const EngineString annotated = PXMCrashUploader::AnnotateFailedUpload(kHeader + "\n" + EventWithDetailsText(details), result);
  CrashDetailsData expected = StoredDetails();
  expected.errors.ClearAndDeallocate();
  for (const char* tag : {"t399997", "t399998", "t399999", "upload:8", "upload_http:500"}) expected.AddError(tag);
  const std::string expectedText = PendingText(kHeader, expected);
  EXPECT_TRUE(annotated.ToStd() == expectedText) << annotated.ToStd().substr(0, 2000);
}

TEST(PXMCrashUploader, AnnotationLeavesTextsWithoutCrashDetailsUnchanged) {
  HttpResult result;
  result.status = 8;
  result.httpStatus = 500;
  for (const std::string& text : {
           kHeader, kHeader + "\nnot json", kHeader + "\n[1]", kHeader + "\n{}", kHeader + "\n{\"msg\":1}",
           kHeader + "\n{\"msg\":{}}", kHeader + "\n{\"msg\":{\"eventData\":[]}}",
           kHeader + "\n{\"msg\":{\"eventData\":{\"value\":{}}}}", kHeader + "\n{\"msg\":{\"eventData\":{}}} trailing",
       }) {
    EXPECT_EQ(PXMCrashUploader::AnnotateFailedUpload(text, result).ToStd(), text);
  }
}

// The crash details are the value of an event whose key says so, as the
// writer makes them: another event's value is left as it is.
TEST(PXMCrashUploader, AnnotationNeedsTheCrashDetailsKey) {
  HttpResult result;
  result.status = 8;
  const std::string details = SerializeCrashDetails(StoredDetails()).ToStd();
  const rapidjson::Value keys[] = {rapidjson::Value(), rapidjson::Value("Other"), rapidjson::Value(7),
                                   rapidjson::Value("crashdetails")};
  for (const rapidjson::Value& key : keys) {
    const std::string text = kHeader + "\n" + EventWithDetailsText(details, key);
    EXPECT_EQ(PXMCrashUploader::AnnotateFailedUpload(text, result).ToStd(), text);
  }
}

TEST(PXMCrashUploader, AnnotationTagsComeFromTheResult) {
  struct Case {
    uint32_t status;
    uint32_t httpStatus;
    uint32_t win32Error;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {8, 500, 0, {"upload:8", "upload_http:500"}},
      {8, 0, 12029, {"upload:8", "upload_win32:12029"}},
      {8, 302, 0, {"upload:8", "upload_http:302"}},
      // A 2xx is no reason of its own.
      {8, 204, 0, {"upload:8"}},
      {11, 0, 0, {"invalid_metrics_header"}},
      {9, 404, 5, {"upload:9", "upload_http:404", "upload_win32:5"}},
  };
  for (const Case& c : cases) {
    HttpResult result;
    result.status = c.status;
    result.httpStatus = c.httpStatus;
    result.win32Error = c.win32Error;
    CrashDetailsData expected = StoredDetails();
    for (const std::string& tag : c.tags) expected.AddError(tag);
    EXPECT_EQ(PXMCrashUploader::AnnotateFailedUpload(PendingText(kHeader, StoredDetails()), result).ToStd(),
              PendingText(kHeader, expected))
        << c.status << " " << c.httpStatus << " " << c.win32Error;
  }
}

// Details that are not JSON are replaced by a fresh record that says so.
TEST(PXMCrashUploader, MalformedDetailsBecomeAFreshRecord) {
  HttpResult result;
  result.status = 8;
  result.httpStatus = 500;
  CrashDetailsData expected;
  for (const char* tag : {"malformed_crash_json", "upload:8", "upload_http:500"}) expected.AddError(tag);
  EXPECT_EQ(PXMCrashUploader::AnnotateFailedUpload(kHeader + "\n" + EventWithDetailsText("{cut"), result).ToStd(),
            kHeader + "\n" + Event(expected));
}

// Texts nested as deeply as they can be take the paths of texts that are no
// JSON, wherever they are.
TEST(PXMCrashUploader, DeeplyNestedTextsCountAsNoJSON) {
  const std::string nested(100000, '[');
  HttpResult result;
  result.status = 8;
  result.httpStatus = 500;
  const std::string event = kHeader + "\n{\"msg\":" + nested;
  EXPECT_TRUE(PXMCrashUploader::AnnotateFailedUpload(event, result).ToStd() == event);
  CrashDetailsData fresh;
  for (const char* tag : {"malformed_crash_json", "upload:8", "upload_http:500"}) fresh.AddError(tag);
  EXPECT_EQ(PXMCrashUploader::AnnotateFailedUpload(kHeader + "\n" + EventWithDetailsText(nested), result).ToStd(),
            kHeader + "\n" + Event(fresh));

  const std::string rest = "\n{\"msg\":{}}";
  EXPECT_EQ(PXMCrashUploader::PatchHeaderWithFallback(kFallback, nested + rest).ToStd(), kFallback + rest);
  EXPECT_TRUE(PXMCrashUploader::PatchHeaderWithFallback(nested, kHeaderWithoutMachine + rest).ToStd() ==
              nested + rest);
}

TEST(PXMCrashUploader, PatchTakesTheFallbackHeaderAndTheFilesRunMode) {
  const std::string rest = "\n{\"msg\":{}}";
  struct Case {
    std::string fallback;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {kFallback, kHeaderWithoutMachine + rest,
       R"({"appid":"fa","userid":"fu","machineid":"fm","runmode":"editor"})" + rest},
      // A run mode of any type in the fallback is replaced.
      {R"({"appid":"fa", "runmode":5})", kHeaderWithoutMachine + rest, R"({"appid":"fa","runmode":"editor"})" + rest},
      // Otherwise the fallback's text stands as it is.
      {R"({"appid":"fa", "userid":"fu"})", kHeaderWithoutMachine + rest, R"({"appid":"fa", "userid":"fu"})" + rest},
      {kFallback, R"({"appid":"a1","runmode":""})" + rest, kFallback + rest},
      {kFallback, R"({"appid":"a1","runmode":true})" + rest, kFallback + rest},
      {kFallback, "not json" + rest, kFallback + rest},
      {"not json", kHeaderWithoutMachine + rest, "not json" + rest},
      {kFallback, kHeaderWithoutMachine, ""},
      {kFallback, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PXMCrashUploader::PatchHeaderWithFallback(c.fallback, c.text).ToStd(), c.expected) << c.text;
  }
}

TEST(PXMCrashUploader, FallbackHeaderMustHoldAValidHeader) {
  TestFolder folder;
  const std::wstring path = folder.Child(L".header");
  const std::string pathText = StdWideToUTF8(path);
  struct Case {
    const char* content;  // null: no file
    bool valid;
    std::string output;
  };
  const Case cases[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {R"({"appid":"fa","userid":"fu"})", false, "PXM: Fallback header at " + pathText + " is invalid, cannot patch\n"},
      {kFallback.c_str(), true, "PXM: Valid fallback header loaded from " + pathText + "\n"},
  };
  for (const Case& c : cases) {
    DeleteFileW(path.c_str());
    if (c.content) WriteText(path, c.content);
    EngineString text;
    StdoutCapture capture;
    EXPECT_EQ(PXMCrashUploader::LoadFallbackHeader(path, text), c.valid);
    EXPECT_EQ(capture.Finish(), c.output);
    if (c.valid) {
      EXPECT_EQ(text.ToStd(), c.content);
    }
  }

  // Held by a writer the whole time: given up after the third try.
  FileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer.valid());
  EngineString text;
  StdoutCapture capture;
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(PXMCrashUploader::LoadFallbackHeader(path, text));
  EXPECT_GE(GetTickCount64() - start, 90u);
  EXPECT_EQ(capture.Finish(), "");
}

TEST(PXMCrashUploader, UploadContentRefusesTextsItCannotSplit) {
  struct Case {
    std::string text;
    std::string output;
  };
  const Case cases[] = {
      {"", "PXMCrashUploader::UploadContent: Empty content\n"},
      {kHeader, "PXMCrashUploader::UploadContent: Invalid crash report format\n"},
  };
  for (const Case& c : cases) {
    HttpResult result;
    result.status = 42;
    StdoutCapture capture;
    EXPECT_FALSE(PXMCrashUploader::UploadContent(c.text.data(), c.text.size(), &result));
    EXPECT_EQ(capture.Finish(), c.output);
    EXPECT_EQ(result.status, 42u);
  }
}

// Upload mode of the real program with its log file, in a temporary folder
// of its own whose pending folder the test fills.
class PXMUploadMode : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.Connect()) << receiver_.error();
    CreateDirectoryW(folder_.c_str(), nullptr);
  }

  // One run posting to the receiver's `answer`; its output.
  std::string Run(const char* answer) {
    ChildProcess::Options options;
    options.arguments = {L"--enable-file-log", L"pxmUrl=" + StdUTF8ToWide(receiver_.BaseUrl(answer) + "/v1/events")};
    options.environment = {{L"TMP", temp_.path()},
                           {L"KORVO_CRASH_REPORTS_ROOT", temp_.Child(L"reports")},
                           {L"KORVO_CRASH_HANDLER_LOGS_DIR", logs_}};
    const ProgramRun result = RunProgram(SiblingProgramPath(L"KorvoCrashHandler64.exe"), options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    return result.output;
  }
  size_t UploadLogs() const { return FolderEntries(logs_, L"KorvoCrashHandler_upload_*.log").size(); }

  HttpReceiver receiver_;
  TestFolder temp_;
  const std::wstring folder_ = temp_.path() + L"\\KorvoPXMCrashes\\";
  const std::wstring logs_ = temp_.Child(L"logs");
};

// A file another process holds is skipped and kept, a failed upload keeps
// the run's log file, and a later run delivers what is left.
TEST_F(PXMUploadMode, HeldFilesWaitAndFailuresKeepTheLog) {
  const std::wstring held = folder_ + L"held.pxm";
  const std::wstring failing = folder_ + L"failing.pxm";
  const std::string text = PendingText(kHeader, StoredDetails());
  WriteText(held, text);
  WriteText(failing, text);
  WriteText(folder_ + L".header", kFallback);

  {
    FileHandle holder(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    std::string output = Run("status-500");
    EXPECT_NE(output.find("Found 2 pending PXM crash files\n"), std::string::npos) << output;
    EXPECT_NE(output.find("PXM: Skipping \"" + StdWideToUTF8(held) + "\" (in use by another process)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed (status: 8, HTTP: 500, Win32: 0)\n"), std::string::npos) << output;
    EXPECT_EQ(UploadLogs(), 1u);
    EXPECT_EQ(ReadFileText(failing), PendingText(kHeader, WithTags(StoredDetails(), {"upload:8", "upload_http:500"})));

    // Delivered, the failing file goes; the held one still waits, and so
    // does the fallback header. Nothing failed, so no new log stays.
    output = Run("ok");
    EXPECT_NE(output.find("(in use by another process)"), std::string::npos) << output;
    EXPECT_FALSE(PathExists(failing));
    EXPECT_TRUE(PathExists(folder_ + L".header"));
    EXPECT_EQ(UploadLogs(), 1u);
  }
  EXPECT_EQ(ReadFileText(held), text);

  const std::string output = Run("ok");
  EXPECT_NE(output.find("Found 1 pending PXM crash files\n"), std::string::npos) << output;
  EXPECT_FALSE(PathExists(held));
  EXPECT_FALSE(PathExists(folder_ + L".header"));
  EXPECT_EQ(receiver_.Requests().size(), 3u);
}

// A file nested as deeply as a text can be (tens of thousands of '[', in
// its event or its header line) counts as one that holds no JSON: the run
// goes on and sends the files after it.
TEST_F(PXMUploadMode, DeeplyNestedFilesAreNoJSONAndTheRestAreSent) {
  const std::string nested = std::string(100000, '[');
  const std::string text = PendingText(kHeader, StoredDetails());
  const std::wstring nestedEvent = folder_ + L"nested-event.pxm";
  const std::wstring nestedHeader = folder_ + L"nested-header.pxm";
  const std::wstring plain = folder_ + L"plain.pxm";
  WriteText(nestedEvent, kHeader + "\n{\"msg\":" + nested);
  WriteText(nestedHeader, nested + "\n" + Event(StoredDetails()));
  WriteText(plain, text);
  WriteText(folder_ + L".header", kFallback);

  const std::string output = Run("status-500");
  EXPECT_NE(output.find("Found 3 pending PXM crash files\n"), std::string::npos) << output;
  EXPECT_EQ(receiver_.Requests().size(), 3u);
  // Compared quietly: a failure would print the whole nesting.
  EXPECT_TRUE(ReadFileText(nestedEvent) == kHeader + "\n{\"msg\":" + nested);
  // A header that is no JSON gives way to the fallback's as it stands.
  const CrashDetailsData annotated = WithTags(StoredDetails(), {"upload:8", "upload_http:500"});
  EXPECT_EQ(ReadFileText(nestedHeader), PendingText(kFallback, annotated));
  EXPECT_EQ(ReadFileText(plain), PendingText(kHeader, annotated));
}

// A delivered file that stays for want of deletion counts as undelivered:
// the run keeps its log file.
TEST_F(PXMUploadMode, ADeliveredFileThatStaysKeepsTheLog) {
  const std::wstring file = folder_ + L"read-only.pxm";
  WriteText(file, PendingText(kHeader, StoredDetails()));
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string output = Run("ok");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(output.find("it stays pending\n"), std::string::npos) << output;
  EXPECT_EQ(receiver_.Requests().size(), 1u);
  EXPECT_EQ(UploadLogs(), 1u);
}

}  // namespace
