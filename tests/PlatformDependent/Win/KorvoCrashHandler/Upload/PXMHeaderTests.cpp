/*
 * Feeds single lines of JSON to the header reader and checks which of them count as valid and what
 * text each kind of JSON value becomes. Validity rests on appid, userid and machineid; the other
 * fields may be missing.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMHeader.h"

#include <gtest/gtest.h>

namespace {

TEST(PXMHeader, ValidWithTheThreeRequiredIdentifiers) {
  struct Case {
    const char* line;
    bool valid;
  };
  // Keys match by case, an empty identifier counts as a missing one, and an object inside an array
  // is not looked at. Numbers and booleans do as identifiers.
  const Case cases[] = {
      {R"({"appid":"a","userid":"u","machineid":"m"})", true},
      {R"({"appid":"a","userid":"","machineid":"m"})", false},
      {R"({"appid":"a","userid":"u"})", false},
      {R"({"APPID":"a","userid":"u","machineid":"m"})", false},
      {R"({"appid":1,"userid":true,"machineid":2.5})", true},
      {R"([{"appid":"a","userid":"u","machineid":"m"}])", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadPXMHeader(c.line).IsValid(), c.valid) << c.line;
}

TEST(PXMHeader, ValuesBecomeText) {
  const PXMHeader header = ReadPXMHeader(
      R"({"appid":"app","userid":"user","clouduserid":"cloud","machineid":"machine","deviceid":"dev",)"
      R"("osplatform":"win","platformid":7,"runmode":true,"extra":"ignored"})");
  EXPECT_EQ(header.appid, StringView("app"));
  EXPECT_EQ(header.userid, StringView("user"));
  EXPECT_EQ(header.clouduserid, StringView("cloud"));
  EXPECT_EQ(header.machineid, StringView("machine"));
  EXPECT_EQ(header.deviceid, StringView("dev"));
  EXPECT_EQ(header.osplatform, StringView("win"));
  EXPECT_EQ(header.platformid, StringView("7"));
  EXPECT_EQ(header.runmode, StringView("true"));

  // A fraction is printed with six decimals, so 1.5 reads 1.500000, while null leaves its field
  // empty.
  const PXMHeader other = ReadPXMHeader(R"({"platformid":1.5,"runmode":false,"deviceid":null})");
  EXPECT_EQ(other.platformid, StringView("1.500000"));
  EXPECT_EQ(other.runmode, StringView("false"));
  EXPECT_TRUE(other.deviceid.empty());
}

}  // namespace
