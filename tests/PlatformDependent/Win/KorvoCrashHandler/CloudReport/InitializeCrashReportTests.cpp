#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/InitializeCrashReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

EngineString Text(const char* text) { return EngineString(text, kMemGeneral); }

uint64_t NowUnixMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime) / 10000) - 11644473600000ull;
}

TEST(InitializeCrashReport, NoReportMetadataGivesNoReport) {
  CrashHandlerConfig config;
  SetMetaData(config, "OtherKey", "{}");
  EXPECT_EQ(InitializeCrashReport(config), nullptr);
}

TEST(InitializeCrashReport, EmptyObjectKeepsTheDefaultsAndStampsTheTime) {
  CrashHandlerConfig config;
  SetMetaData(config, "ReportJson", "{}");
  const uint64_t before = NowUnixMs();
  auto report = InitializeCrashReport(config);
  const uint64_t after = NowUnixMs();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->counter, 1u);
  EXPECT_EQ(report->client_report_id.size(), 32u);
  EXPECT_GE(report->client_ts, before);
  EXPECT_LE(report->client_ts, after);
  EXPECT_TRUE(report->app_build.empty());
  EXPECT_EQ(report->cpu_count, 0);
  EXPECT_FALSE(report->has_native_crash);
}

TEST(InitializeCrashReport, HandlerOwnedFieldsOverrideTheMetadata) {
  CrashHandlerConfig config;
  config.isEditor = true;
  config.userMetaData[Text("b")] = Text("2");
  config.userMetaData[Text("a")] = Text("1");
  config.userMetaData[Text("ab")] = Text("3");
  AddLogMessage(config, "first", "10", "1", "0");
  AddLogMessage(config, "second", "20", "2", "65535");
  SetMetaData(config, "ReportJson",
              R"({"name":"Sky Garden","is_editor":false,"client_ts":5,)"
              R"("log_messages":[{"message":"from game"}],"user_metadata":[{"key":"z","value":"9"}]})");
  auto report = InitializeCrashReport(config);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->name.ToStd(), "Sky Garden");
  EXPECT_TRUE(report->is_editor);
  EXPECT_GT(report->client_ts, 5u);

  ASSERT_EQ(report->log_messages.size(), 2u);
  EXPECT_EQ(report->log_messages[0].message.ToStd(), "first");
  EXPECT_EQ(report->log_messages[0].timestamp, 10u);
  EXPECT_EQ(report->log_messages[1].message.ToStd(), "second");
  EXPECT_EQ(report->log_messages[1].type, -1);

  const char* expectedKeys[] = {"a", "ab", "b"};
  const char* expectedValues[] = {"1", "3", "2"};
  ASSERT_EQ(report->user_metadata.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report->user_metadata[i].key.ToStd(), expectedKeys[i]);
    EXPECT_EQ(report->user_metadata[i].value.ToStd(), expectedValues[i]);
  }
}

TEST(InitializeCrashReport, UsesOnlyASafeClientReportIdFromTheMetadata) {
  const std::string longest(64, 'x');
  struct Case {
    std::string id;
    bool taken;
  } cases[] = {
      {"Report_01-abc", true},
      {longest, true},
      {longest + "x", false},
      {"", false},
      {"..\\..\\evil", false},
      {"a b", false},
      {"id\" --upload", false},
      {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    CrashHandlerConfig config;
    std::string escaped;
    for (char ch : c.id) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    SetMetaData(config, "ReportJson", "{\"client_report_id\":\"" + escaped + "\"}");
    auto report = InitializeCrashReport(config);
    ASSERT_NE(report, nullptr);
    const std::string id = report->client_report_id.ToStd();
    if (c.taken) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_EQ(id.size(), 32u) << c.id;
      EXPECT_TRUE(IsUsableClientReportId(report->client_report_id)) << c.id;
    }
  }
}

TEST(InitializeCrashReport, MetadataThatDoesNotParseKeepsTheDefaults) {
  CrashHandlerConfig config;
  SetMetaData(config, "ReportJson", R"({"name":"cut off)");
  auto report = InitializeCrashReport(config);
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->name.empty());
  EXPECT_EQ(report->client_report_id.size(), 32u);
}

}  // namespace
