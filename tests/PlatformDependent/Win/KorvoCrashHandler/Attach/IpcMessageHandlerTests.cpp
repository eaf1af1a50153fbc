/*
 * Drives IpcMessageHandler in two ways: lists of strings go straight to DispatchCommand, and raw
 * payloads with NUL separators go through HandleMessage, which splits them first. The tests
 * compare the printed text and the configuration the handler points at. A table holds a valid
 * message, an error text and the expected change for each command, and one test derives the wrong
 * counts and bad flags from it. The others cover splitting, unknown names, buffer sizes and copies
 * of the configuration.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/IpcMessageHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/PlatformDependent/Win/KorvoCrashHandler/Attach/ConfigDescription.h"
#include "tests/support/StdoutCapture.h"

namespace {

using Strings = std::vector<std::string>;

// Hands the strings to the handler the way the reader does, and returns
// what it printed.
std::string Dispatch(IpcMessageHandler& handler, const Strings& strings) {
  // The pointers refer to the characters owned by the strings, so the list must stay alive and
  // unchanged until the call returns.
  std::vector<const char*> pointers;
  for (const std::string& text : strings) pointers.push_back(text.c_str());
  StdoutCapture capture;
  handler.DispatchCommand(pointers.data(), static_cast<int>(pointers.size()));
  return capture.Finish();
}

// Builds the report expected for a refused message: the error text, then each received string
// behind its index, with the command name at [0]. For {"setappname", "Game"} the payload lines are
// "  [0] setappname" and "  [1] Game".
std::string CorruptText(const std::string& text, const Strings& strings) {
  std::string expected = "Corrupt message sent to crash handler: " + text + "\nPayload:\n";
  for (size_t i = 0; i < strings.size(); ++i) expected += "  [" + std::to_string(i) + "] " + strings[i] + "\n";
  return expected;
}

// One row of the command table. The countText is the error printed for a wrong number of strings.
// The expect function changes a configuration directly, without the handler, so that the two
// results can be compared. An empty flagText skips the flag checks.
struct CommandCase {
  Strings message;  // with the right count
  std::string countText;
  std::function<void(CrashHandlerConfig&)> expect;  // the change it makes
  std::vector<Strings> before = {};                 // messages sent first
  std::string flagText = "";                        // for true/false commands
};

// The expected values also fix which commands rewrite slashes: attached files and the crash,
// analytics, Vistar and Mono paths get backslashes, while the bug reporter path, the URL, the
// event string and the session id stay as sent. Flag rows use the value that differs from the
// default, since the default couldn't tell an applied command from an ignored one.
const std::vector<CommandCase>& CommandCases() {
  // In the RemoveFile row, a.log is added twice, once with each kind of slash, and b.log once.
  // Removing "C:/Logs/a.log" has to take both a.log entries and leave b.log.
  static const std::vector<CommandCase> cases = {
      {{"AddFile", "C:/Logs/player.log", "Player log"},
       "Expected two parameters 'file' and 'desc'",
       [](CrashHandlerConfig& c) { c.attachedFiles.push_back({"C:\\Logs\\player.log", "Player log"}); }},
      {{"RemoveFile", "C:/Logs/a.log"},
       "Expected parameter 'file'",
       [](CrashHandlerConfig& c) { c.attachedFiles = {{"C:\\Logs\\b.log", "b"}}; },
       {{"AddFile", "C:/Logs/a.log", "a"}, {"AddFile", "C:\\Logs\\b.log", "b"}, {"AddFile", "C:\\Logs\\a.log", "again"}}},
      {{"SetIsEditor", "true"},
       "Expected parameter 'isEditor'",
       [](CrashHandlerConfig& c) { c.isEditor = true; },
       {},
       "Parameter for 'isEditor' should be 'true' or 'false'"},
      {{"SetMetaData", "ReportJson", "{\"a\":1}"},
       "Expected two parameters 'key' and 'value'",
       [](CrashHandlerConfig& c) { c.metaData["ReportJson"] = "{\"a\":1}"; }},
      {{"SetUserMetaData", "level", "3"},
       "Expected two parameters 'key' and 'value'",
       [](CrashHandlerConfig& c) { c.userMetaData[EngineString("level")] = EngineString("3"); }},
      {{"SetAppName", "Game"}, "Expected parameter 'name'", [](CrashHandlerConfig& c) { c.appName = "Game"; }},
      {{"SetVendor", "Maker"}, "Expected parameter 'vendor'", [](CrashHandlerConfig& c) { c.vendor = "Maker"; }},
      {{"SetInfo", "Build 7"}, "Expected parameter 'info'", [](CrashHandlerConfig& c) { c.info = "Build 7"; }},
      {{"SetShowDialog", "false"},
       "Expected parameter 'showDialog'",
       [](CrashHandlerConfig& c) { c.showDialog = false; },
       {},
       "Parameter for 'SetShowDialog' should be 'true' or 'false'"},
      {{"SetBugReporterAppPath", "C:/Tools/Reporter.exe"},
       "Expected parameter 'path'",
       [](CrashHandlerConfig& c) { c.bugReporterAppPath = "C:/Tools/Reporter.exe"; }},
      {{"SetCrashReportPath", "C:/Games/Crashes"},
       "Expected parameter 'path'",
       [](CrashHandlerConfig& c) { c.crashReportPath = "C:\\Games\\Crashes"; }},
      {{"SetAnalyticsCrashFilePath", "C:/pxm/crash.json"},
       "Expected parameter 'pxmPath'",
       [](CrashHandlerConfig& c) { c.pxmCrashFilePath = "C:\\pxm\\crash.json"; }},
      {{"SetAnalyticsCrashBackupFilePath", "C:/pxm/backup.json"},
       "Expected parameter 'pxmBackupPath'",
       [](CrashHandlerConfig& c) { c.pxmBackupFilePath = "C:\\pxm\\backup.json"; }},
      {{"SetAnalyticsURL", "http://127.0.0.1/events"},
       "Expected parameter 'pxmUrl'",
       [](CrashHandlerConfig& c) { c.pxmUrl = "http://127.0.0.1/events"; }},
      {{"SetAnalyticsCrashEventString", "{\"appid\":\"a/b\"}"},
       "Expected parameter 'crashEventString'",
       [](CrashHandlerConfig& c) { c.crashEventString = "{\"appid\":\"a/b\"}"; }},
      {{"AddDeviceInfo", "{\"gpu\":\"x\"}"},
       "Expected parameter 'deviceInfo'",
       [](CrashHandlerConfig& c) { c.deviceInfo = "{\"gpu\":\"x\"}"; },
       {{"AddDeviceInfo", "{\"old\":1}"}}},
      {{"SetVistarCrashFilePath", "C:/v/crash.txt"},
       "Expected parameter 'path'",
       [](CrashHandlerConfig& c) { c.vistarCrashFilePath = "C:\\v\\crash.txt"; }},
      {{"SetVistarSessionId", "session/42"},
       "Expected parameter 'path'",
       [](CrashHandlerConfig& c) { c.vistarSessionId = "session/42"; }},
      {{"SetMonoPath", "C:/Game/Mono/mono.dll"},
       "Expected parameter 'path'",
       [](CrashHandlerConfig& c) { c.monoPath = "C:\\Game\\Mono\\mono.dll"; }},
      {{"SetLogBufferSize", "3"},
       "Expected parameter 'logBufferSize'",
       [](CrashHandlerConfig& c) { ResizeLogBuffer(c.LogBuffer(), 3); }},
      {{"RecordLogMessage", "Loaded level", "1700000000", "12", "2"},
       "Expected four parameters 'message', 'timestamp', 'framecount', and 'type'",
       [](CrashHandlerConfig& c) { AddLogMessage(c, "Loaded level", "1700000000", "12", "2"); }},
      {{"SetCrashReportingEnabled", "false"},
       "Expected parameter 'enabled'",
       [](CrashHandlerConfig& c) { c.crashReportingEnabled = false; },
       {},
       "Parameter for 'SetCrashReportingEnabled' should be 'true' or 'false'"},
  };
  return cases;
}

// Brings a handler to the starting state of a row. The printed text is dropped, since the checks
// concern the message that follows.
void SendBefore(IpcMessageHandler& handler, const CommandCase& command) {
  for (const Strings& message : command.before) Dispatch(handler, message);
}

// For each row, the valid message must give the state that expect describes, and one string too
// many or too few must print the error and leave the starting state. Each attempt uses a new
// configuration, so no result depends on an earlier attempt.
TEST(IpcMessageHandler, EveryCommandAppliesOnlyWithItsCountAndValidFlags) {
  // A new row in the table needs this number raised, and a row lost by accident fails here.
  ASSERT_EQ(CommandCases().size(), 22u);
  for (const CommandCase& command : CommandCases()) {
    SCOPED_TRACE(command.message[0]);
    CrashHandlerConfig unchanged;
    IpcMessageHandler reference(&unchanged);
    SendBefore(reference, command);
    // The text must be taken now, because expect changes this same configuration further down,
    // while the wrong counts are still compared with the starting state.
    const std::string before = DescribeConfig(unchanged);

    {
      CrashHandlerConfig config;
      IpcMessageHandler handler(&config);
      SendBefore(handler, command);
      const std::string printed = Dispatch(handler, command.message);
      // Handled messages may also print a "Message payload" line, so the check looks for the error
      // text and doesn't demand empty output.
      EXPECT_EQ(printed.find("Corrupt message"), std::string::npos) << printed;
      // From here on the name no longer fits: the configuration now holds the state after the
      // command.
      command.expect(unchanged);
      EXPECT_EQ(DescribeConfig(config), DescribeConfig(unchanged));
    }

    Strings tooMany = command.message;
    tooMany.push_back("extra");
    // For a command with one parameter this leaves just the name. RecordLogMessage with an extra
    // string has six, which still gives its own count error, because Dispatch bypasses the limit
    // of five that applies when a payload is split.
    Strings tooFew(command.message.begin(), command.message.end() - 1);
    for (const Strings& wrong : {tooMany, tooFew}) {
      CrashHandlerConfig config;
      IpcMessageHandler handler(&config);
      SendBefore(handler, command);
      const std::string printed = Dispatch(handler, wrong);
      EXPECT_NE(printed.find(CorruptText(command.countText, wrong)), std::string::npos) << printed;
      EXPECT_EQ(DescribeConfig(config), before);
    }

    if (!command.flagText.empty()) {
      // The flag first takes its valid non-default value, which a bad one
      // must leave as it is.
      CrashHandlerConfig changed;
      IpcMessageHandler changedHandler(&changed);
      Dispatch(changedHandler, command.message);
      const std::string afterValid = DescribeConfig(changed);
      // Guards the row itself: if the valid value were the default, a bad flag that reset the
      // field would go unnoticed.
      ASSERT_NE(afterValid, DescribeConfig(CrashHandlerConfig()));
      // Exactly "true" and "false" are accepted, so other letter case, a digit, an empty text and
      // a trailing space must all be refused.
      for (const char* bad : {"True", "FALSE", "1", "", "true "}) {
        CrashHandlerConfig config;
        IpcMessageHandler handler(&config);
        Dispatch(handler, command.message);
        const Strings message = {command.message[0], bad};
        const std::string printed = Dispatch(handler, message);
        EXPECT_NE(printed.find(CorruptText(command.flagText, message)), std::string::npos) << printed;
        EXPECT_EQ(DescribeConfig(config), afterValid) << bad;
      }
    }
  }
}

// Passes the bytes with their size, so NULs inside the payload reach the handler and its splitting
// is tested too.
std::string HandlePayload(IpcMessageHandler& handler, const std::string& payload) {
  StdoutCapture capture;
  handler.HandleMessage(payload.data(), payload.size());
  return capture.Finish();
}

TEST(IpcMessageHandler, SplitsAtEveryNulAndKeepsEmptyStrings) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  // The explicit length is needed because the string would otherwise end at the first NUL. Each
  // NUL closes one string, so the five bytes give "A", "" and "B".
  const std::string payload("A\0\0B\0", 5);
  EXPECT_EQ(HandlePayload(handler, payload),
            "Message payload [3]: 'A' '' 'B' \n" + CorruptText("Unknown message", {"A", "", "B"}));
}

// No command takes more than five strings; splitting stops there, so a
// frame of NUL bytes costs no more than its own size.
TEST(IpcMessageHandler, MoreThanFiveStringsAreCorruptAndNotSplitFurther) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  // The sixth string "x" is missing from the report, and no "Message payload" line comes before
  // it.
  const std::string expected =
      CorruptText("More than 5 strings in message", {"RecordLogMessage", "m", "1", "2", "3"});
  // The literals are split before the digits because "\0" followed by 1 would be read as one octal
  // escape. The pieces add up to 17 + 2 + 2 + 2 + 2 + 2 = 27 bytes.
  EXPECT_EQ(HandlePayload(handler, std::string("RecordLogMessage\0m\0" "1\0" "2\0" "3\0x\0", 27)), expected);
  // This is 64 MiB of NULs, which would be 67108864 empty strings if all were split and listed.
  EXPECT_EQ(HandlePayload(handler, std::string(64 << 20, '\0')),
            CorruptText("More than 5 strings in message", {"", "", "", "", ""}));
  // The first five strings alone would be a valid RecordLogMessage, so an empty log shows that the
  // message was refused as a whole.
  EXPECT_TRUE(SnapshotLogBuffer(config.LogBuffer()).empty());
  // Five strings are still a command.
  EXPECT_EQ(HandlePayload(handler, std::string("RecordLogMessage\0m\0" "1\0" "2\0" "3\0", 25)),
            "Message payload [5]: 'RecordLogMessage' 'm' '1' '2' '3' \n");
}

TEST(IpcMessageHandler, EmptyPayloadIsOneEmptyUnknownCommand) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  EXPECT_EQ(HandlePayload(handler, std::string(1, '\0')),
            "Message payload [1]: '' \n"
            "Corrupt message sent to crash handler: Unknown message\nPayload:\n  [0] \n");
  // Without any byte there is no string to dispatch, so nothing is printed, unlike the single NUL
  // above.
  EXPECT_EQ(HandlePayload(handler, ""), "");
}

TEST(IpcMessageHandler, NoStringsAtAllIsReportedWithoutPayload) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  // An empty list can be given only by calling DispatchCommand directly here; an empty payload
  // doesn't get that far.
  EXPECT_EQ(Dispatch(handler, {}),
            "Corrupt message sent to crash handler: Empty message recieved by crash handler.\nPayload:\n");
}

TEST(IpcMessageHandler, CommandNamesAreCaseSensitive) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  const std::string printed = Dispatch(handler, {"setappname", "Game"});
  EXPECT_NE(printed.find(CorruptText("Unknown message", {"setappname", "Game"})), std::string::npos);
  EXPECT_EQ(config.appName, "<unknown>");
}

TEST(IpcMessageHandler, LogBufferSizeTakesPlainDigitsOnly) {
  struct Case {
    const char* text;
    uint32_t slots;
  };
  // Sizes above 50 are capped, up to the 32-bit maximum 4294967295. One more no longer fits and
  // leaves the default of 10, as do signs, spaces and a hex prefix. Empty text counts as zero and
  // takes away all slots.
  const Case cases[] = {
      {"100", 50}, {"", 0}, {" 5", 10}, {"5 ", 10}, {"+5", 10}, {"-1", 10}, {"0x10", 10},
      {"4294967295", 50}, {"4294967296", 10}, {"7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CrashHandlerConfig config;
    IpcMessageHandler handler(&config);
    const std::string printed = Dispatch(handler, {"SetLogBufferSize", c.text});
    // A refused size isn't reported as corrupt; the buffer just keeps its slots.
    EXPECT_EQ(printed.find("Corrupt"), std::string::npos);
    EXPECT_EQ(config.LogBuffer().SlotCount(), c.slots);
  }
}

TEST(IpcMessageHandler, GameTextsAreNeverFormatStrings) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  // Used as a format, these texts would make printf look for arguments that don't exist. The exact
  // comparison shows that they come out character by character.
  const std::string printed = Dispatch(handler, {"%s%n%d", "%x"});
  EXPECT_EQ(printed, "Message payload [2]: '%s%n%d' '%x' \n" + CorruptText("Unknown message", {"%s%n%d", "%x"}));
}

TEST(IpcMessageHandler, CopyTakesEveryFieldAndSharesTheLogRing) {
  CrashHandlerConfig config;
  IpcMessageHandler handler(&config);
  Dispatch(handler, {"SetAppName", "Game"});
  Dispatch(handler, {"AddFile", "a/b", "c"});
  CrashHandlerConfig copy = handler.CopyConfig();
  EXPECT_EQ(DescribeConfig(copy), DescribeConfig(config));

  // The copy has its own strings, so this change must not reach it.
  Dispatch(handler, {"SetAppName", "Later"});
  Dispatch(handler, {"RecordLogMessage", "after the copy", "1", "2", "3"});
  EXPECT_EQ(copy.appName, "Game");
  // The ring is one object seen from both configurations, so the message recorded after the copy
  // shows up in it.
  EXPECT_EQ(&copy.LogBuffer(), &config.LogBuffer());
  EXPECT_EQ(SnapshotLogBuffer(copy.LogBuffer()).size(), 1u);
}

}  // namespace
