/*
 * Covers the config object that collects what the game sends before a crash: report metadata, user
 * metadata and recent log messages. Incoming texts are first cut to a byte limit without splitting
 * a UTF-8 sequence, and then invalid bytes are replaced. Numbers arrive as text and are parsed
 * strictly, with a complaint on stdout when they are malformed. Log messages go into a ring of
 * slots and are read back through a snapshot, in the order they were added.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include <string>

#include "tests/support/StdoutCapture.h"

namespace {

TEST(CrashHandlerConfig, Defaults) {
  CrashHandlerConfig config;
  EXPECT_EQ(config.appName, "<unknown>");
  EXPECT_EQ(config.info, "<not set>");
  EXPECT_TRUE(config.vendor.empty());
  EXPECT_TRUE(config.crashReportPath.empty());
  EXPECT_TRUE(config.showDialog);
  EXPECT_FALSE(config.isEditor);
  EXPECT_TRUE(config.crashReportingEnabled);
  EXPECT_TRUE(config.metaData.empty());
  EXPECT_TRUE(config.userMetaData.empty());
  EXPECT_TRUE(config.attachedFiles.empty());
  EXPECT_EQ(config.LogBuffer().SlotCount(), 10u);
  // Null means that no ReportJson entry has been set, so callers have to test the pointer before
  // using it.
  EXPECT_EQ(GetReportJson(config), nullptr);
}

TEST(CrashHandlerConfig, MetaDataKeepsTheLastValue) {
  CrashHandlerConfig config;
  SetMetaData(config, "ReportJson", "first");
  SetMetaData(config, "ReportJson", "second");
  ASSERT_NE(GetReportJson(config), nullptr);
  EXPECT_EQ(*GetReportJson(config), "second");
  EXPECT_EQ(config.metaData.size(), 1u);
}

TEST(CrashHandlerConfig, UserMetaDataIsCutAndCanBeRemoved) {
  CrashHandlerConfig config;
  const std::string longKey(300, 'k');
  const std::string longValue(2000, 'v');
  // Keys are cut to 255 bytes and values to 1024.
  StoreUserMetaData(config, EngineString(longKey.c_str()), longValue.c_str());
  ASSERT_EQ(config.userMetaData.size(), 1u);
  EXPECT_EQ(config.userMetaData.begin()->first.ToStd(), std::string(255, 'k'));
  EXPECT_EQ(config.userMetaData.begin()->second.ToStd(), std::string(1024, 'v'));

  // The uncut key is passed again and still finds the entry, because the key is cut before the
  // lookup. The null value in the next call removes the entry the same way.
  StoreUserMetaData(config, EngineString(longKey.c_str()), "short");
  EXPECT_EQ(config.userMetaData.begin()->second.ToStd(), "short");
  StoreUserMetaData(config, EngineString(longKey.c_str()), nullptr);
  EXPECT_TRUE(config.userMetaData.empty());
}

TEST(CrashHandlerConfig, UserMetaDataKeysSortBytewiseWithPrefixesFirst) {
  CrashHandlerConfig config;
  // Bytes compare as unsigned: B is 0x42, a is 0x61 and the last key starts with 0xC3. With signed
  // char that key would be negative and sort first.
  for (const char* key : {"b", "\xC3\xA9", "ab", "a", "B"}) StoreUserMetaData(config, EngineString(key), "x");
  std::string order;
  for (const auto& entry : config.userMetaData) order += entry.first.ToStd() + ",";
  EXPECT_EQ(order, "B,a,ab,b,\xC3\xA9,");
}

TEST(CrashHandlerConfig, BadLogNumbersAreReportedAndStoredAsZero) {
  struct Case {
    const char* timestamp;
    const char* framecount;
    const char* type;
    const char* printed;
    uint64_t storedTimestamp;
    uint32_t storedFrameCount;
    int16_t storedType;
  };
  // The frame count is limited to 2147483647 although its field is unsigned and could hold more.
  // The type is instead narrowed to 16 bits without complaint: 65537 is 0x10001 and becomes 1, and
  // 32768 becomes -32768. A stray letter or a leading space spoils the whole number.
  const Case cases[] = {
      {"12", "3", "4", "", 12, 3, 4},
      {"", "", "", "", 0, 0, 0},
      {"12a", "3", "4", "Corrupt log message timestamp sent to crash handler: 12a\n", 0, 3, 4},
      {"18446744073709551615", "2147483647", "65537", "", UINT64_MAX, 2147483647, 1},
      {"18446744073709551616", "1", "1", "Corrupt log message timestamp sent to crash handler: 18446744073709551616\n",
       0, 1, 1},
      {"1", "2147483648", "1", "Corrupt log message framecount sent to crash handler: 2147483648\n", 1, 0, 1},
      {"1", "-1", "1", "Corrupt log message framecount sent to crash handler: -1\n", 1, 0, 1},
      {"1", "1", "32768", "", 1, 1, -32768},
      {"1", "1", " 2", "Corrupt log message type sent to crash handler:  2\n", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timestamp) + "/" + c.framecount + "/" + c.type);
    CrashHandlerConfig config;
    StdoutCapture capture;
    AddLogMessage(config, "hello", c.timestamp, c.framecount, c.type);
    EXPECT_EQ(capture.Finish(), c.printed);
    const DynamicArray<LogMessage> stored = SnapshotLogBuffer(config.LogBuffer());
    // A bad number does not cost the message: it is stored with that one field set to zero and the
    // other fields intact.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].message, StringView("hello"));
    EXPECT_EQ(stored[0].timestamp, c.storedTimestamp);
    EXPECT_EQ(stored[0].frameCount, c.storedFrameCount);
    EXPECT_EQ(stored[0].type, c.storedType);
  }
}

TEST(CrashHandlerConfig, CutsKeepWholeUTF8Sequences) {
  const std::string e = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  CrashHandlerConfig config;
  // The key has 254 + 2 = 256 bytes, one over its limit, and a cut at 255 would split the last
  // character, so the whole character goes. The value, with 1023 + 2 bytes against 1024, loses its
  // last character likewise.
  StoreUserMetaData(config, EngineString((std::string(254, 'k') + e).c_str()), (std::string(1023, 'v') + e).c_str());
  ASSERT_EQ(config.userMetaData.size(), 1u);
  EXPECT_EQ(config.userMetaData.begin()->first.ToStd(), std::string(254, 'k'));
  EXPECT_EQ(config.userMetaData.begin()->second.ToStd(), std::string(1023, 'v'));

  // Here 1022 + 3 bytes exceed the limit by one and the character is dropped, while the next
  // message, at 1021 + 3, fits exactly and keeps it.
  AddLogMessage(config, (std::string(1022, 'm') + euro).c_str(), "1", "1", "1");
  AddLogMessage(config, (std::string(1021, 'm') + euro).c_str(), "1", "1", "1");
  DynamicArray<LogMessage> stored = SnapshotLogBuffer(config.LogBuffer());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].message.ToStd(), std::string(1022, 'm'));
  EXPECT_EQ(stored[1].message.ToStd(), std::string(1021, 'm') + euro);
}

// The texts go into the cloud report, whose readers refuse anything but
// UTF-8: what is not UTF-8 is replaced, after the cuts.
TEST(CrashHandlerConfig, GameTextsAreMadeValidUTF8) {
  // The UTF-8 form of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  CrashHandlerConfig config;
  // ED A0 80 would encode a surrogate, which UTF-8 forbids, so each of its three bytes is replaced
  // on its own. Keys are repaired as well as values.
  SetMetaData(config, "k\xFF", "{\"a\":\"\xED\xA0\x80\"}");
  EXPECT_EQ(config.metaData, (std::map<std::string, std::string>{{"k" + fffd, "{\"a\":\"" + fffd + fffd + fffd + "\"}"}}));

  // A sequence that breaks off early counts as one error: the two bytes E2 82 become a single
  // replacement character.
  StoreUserMetaData(config, EngineString("key\xC3"), "v\xE2\x82");
  // The cut counts the bytes the game sent; the replacement comes after it.
  StoreUserMetaData(config, EngineString((std::string(250, 'k') + "\xFF" + std::string(10, 'k')).c_str()), "x");
  ASSERT_EQ(config.userMetaData.size(), 2u);
  EXPECT_EQ(config.userMetaData.begin()->first.ToStd(), "key" + fffd);
  EXPECT_EQ(config.userMetaData.begin()->second.ToStd(), "v" + fffd);
  // The key sent has 261 bytes and is cut to 255, which leaves 250 letters, the bad byte and four
  // more letters. Replacing one byte by three then makes the stored key 257 bytes long, so a
  // stored key may exceed the cut.
  EXPECT_EQ(std::next(config.userMetaData.begin())->first.ToStd(), std::string(250, 'k') + fffd + "kkkk");

  AddLogMessage(config, "line \xFF end", "1", "1", "1");
  // The cut falls inside the last character and removes it whole, so no replacement character
  // appears at the end.
  AddLogMessage(config, (std::string(1023, 'm') + "\xC3\xA9").c_str(), "1", "1", "1");
  const DynamicArray<LogMessage> stored = SnapshotLogBuffer(config.LogBuffer());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].message.ToStd(), "line " + fffd + " end");
  EXPECT_EQ(stored[1].message.ToStd(), std::string(1023, 'm'));
}

TEST(CrashHandlerConfig, LongLogMessagesKeepTheirFirst1024Bytes) {
  CrashHandlerConfig config;
  const std::string text(2000, 'm');
  AddLogMessage(config, text.c_str(), "1", "1", "1");
  // The snapshot is a temporary, so the text is copied out with ToStd within the same expression.
  EXPECT_EQ(SnapshotLogBuffer(config.LogBuffer())[0].message.ToStd(), std::string(1024, 'm'));
}

}  // namespace
