#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

HRESULT WINAPI FailingGuid(GUID* guid) {
  *guid = GUID{};
  return E_FAIL;
}

TEST(CrashReport, FormatGuidHexWritesEachWordLeastSignificantNibbleFirst) {
  struct Case {
    GUID guid;
    const char* expected;
  } cases[] = {
      {{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
       "87654321cba90fed1032547698badcfe"},
      {{15, 0, 0, {}}, "f0000000000000000000000000000000"},
      {{16, 0, 0, {}}, "01000000000000000000000000000000"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xF1}}, "0000000000000000000000000000001f"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGuidHex(c.guid).ToStd(), c.expected);
}

TEST(CrashReport, ConstructionSetsTheDefaults) {
  CrashReport report;
  const std::string id = report.client_report_id.ToStd();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(IsLowerHex(id)) << id;
  EXPECT_NE(CrashReport().client_report_id.ToStd(), id);
  EXPECT_EQ(report.counter, 1u);
  EXPECT_EQ(report.client_ts, 0u);
  EXPECT_FALSE(report.is_editor);
  EXPECT_FALSE(report.has_managed_exception);
  EXPECT_FALSE(report.has_native_crash);
  EXPECT_FALSE(report.has_android_anr_record);
  EXPECT_TRUE(report.native_crash.threads.empty());
  EXPECT_TRUE(report.log_messages.empty());
  EXPECT_TRUE(report.user_metadata.empty());
}

TEST(CrashReport, FailedGuidCreationStillGivesAFreshRandomId) {
  const std::string first = CrashReport(&FailingGuid).client_report_id.ToStd();
  const std::string second = CrashReport(&FailingGuid).client_report_id.ToStd();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(IsLowerHex(first)) << first;
  EXPECT_NE(first, std::string(32, '0'));
  EXPECT_NE(first, second);
}

TEST(CrashReport, ThreadHoldsAtMost2048Frames) {
  Thread thread;
  StackFrame frame;
  int accepted = 0;
  for (int i = 0; i < 2050; ++i) {
    frame.relative_pc = static_cast<uint64_t>(i);
    frame.image_name = EngineString(("module" + std::to_string(i) + ".dll").c_str(), kMemGeneral);
    if (AppendFrame(thread, frame)) ++accepted;
  }
  EXPECT_EQ(accepted, 2048);
  ASSERT_EQ(thread.frames.size(), 2048u);
  EXPECT_EQ(thread.frames[0].relative_pc, 0u);
  EXPECT_EQ(thread.frames[2047].relative_pc, 2047u);
  EXPECT_EQ(thread.frames[2047].image_name.ToStd(), "module2047.dll");
}

}  // namespace
