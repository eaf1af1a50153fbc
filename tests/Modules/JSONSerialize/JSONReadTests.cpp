/*
 * Checks how a JSON reader finds members and what it does to its targets when the input is broken,
 * missing or of the wrong kind. Targets start from marker values, so an untouched target can be
 * told from one that was written. Records and record arrays move the reader to a nested object
 * under the record's type name, and that type name selects which earlier member names may stand in
 * for a missing one. Those names live in a process-wide map, which the rename tests create before
 * reading and destroy afterwards.
 */
#include "Modules/JSONSerialize/Public/JSONRead.h"

#include <string>

#include <gtest/gtest.h>

#include "Modules/JSONSerialize/Public/JSONRenameMap.h"
#include "Runtime/Startup/InitCleanupNode.h"

namespace {

// One target of every type, each holding a marker value.
struct Targets {
  bool flag = true;
  int16_t shortValue = 16;
  int32_t intValue = 32;
  uint32_t unsignedValue = 33;
  uint64_t wideValue = 64;
  EngineString text{"marker", kMemGeneral};
  DynamicArray<EngineString> texts{kMemGeneral};

  // One element, so that emptying the array counts as a change as well as overwriting it.
  Targets() { texts.PushBack(EngineString("marker", kMemGeneral)); }

  // Sends the same member through all seven methods. The string array comes last on purpose for
  // DidRead checks: it is a read that can set the flag, whereas a string read leaves it false even
  // when it finds its member.
  void ReadFrom(JSONRead& reader) {
    reader.TransferBool(flag, "v");
    reader.TransferSInt16(shortValue, "v");
    reader.TransferSInt32(intValue, "v");
    reader.TransferUInt32(unsignedValue, "v");
    reader.TransferUInt64(wideValue, "v");
    reader.TransferString(text, "v");
    reader.TransferStringArray(texts, "v");
  }

  // Compares with the initial values above; change both together.
  bool Unchanged() const {
    return flag && shortValue == 16 && intValue == 32 && unsignedValue == 33 && wideValue == 64 &&
           text == StringView("marker") && texts.size() == 1 && texts[0] == StringView("marker");
  }
};

TEST(JSONReadTest, TextThatDoesNotParseOrIsNoObjectLeavesEveryTargetUnchanged) {
  // Most entries are broken JSON: cut short, a trailing comma, text after the object, a misspelt
  // null. Others, such as 12 and null, parse well but are no object, so they have no members to
  // read.
  const char* texts[] = {"",          "{",        R"({"v":1,})", R"({"v":nul})", R"({"v":[1,2})",
                         R"({"v":1} x)", R"({"v":NaN})", "[null]",     "12",          R"("v")",
                         "null",      R"({"v":"a)"};
  for (const char* text : texts) {
    JSONRead reader(text);
    Targets targets;
    targets.ReadFrom(reader);
    EXPECT_TRUE(targets.Unchanged()) << text;
    EXPECT_FALSE(reader.DidRead()) << text;
  }
}

// A missing member differs from one that is null, which resets most targets.
TEST(JSONReadTest, MissingMemberLeavesTargetsUnchanged) {
  JSONRead reader(R"({"other":0})");
  Targets targets;
  targets.ReadFrom(reader);
  EXPECT_TRUE(targets.Unchanged());
}

TEST(JSONReadTest, DeeplyNestedInputIsAParseErrorNotACrash) {
  // A million open brackets that are never closed. A parser that called itself for each level
  // could exhaust the stack before finding the error; here the root must simply end up null.
  std::string nested(1000000, '[');
  JSONRead reader(nested.c_str());
  EXPECT_TRUE(reader.CurrentNode()->IsNull());
  Targets targets;
  targets.ReadFrom(reader);
  EXPECT_TRUE(targets.Unchanged());
}

TEST(JSONReadTest, DeeplyNestedValidInputParses) {
  // The outermost array holds exactly one element, itself an array, hence one string below. An
  // array read as a string gives an empty one.
  std::string nested = "{\"v\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  JSONRead reader(nested.c_str());
  ASSERT_TRUE(reader.CurrentNode()->IsObject());
  DynamicArray<EngineString> texts(kMemGeneral);
  reader.TransferStringArray(texts, "v");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].empty());
}

TEST(JSONReadTest, FirstOfDuplicateMembersWins) {
  // The later "a" is null, which would empty the array if it won.
  JSONRead reader(R"({"v":1,"v":2,"s":"first","s":"second","a":["x"],"a":null})");
  int32_t value = 0;
  EngineString text(kMemGeneral);
  DynamicArray<EngineString> texts(kMemGeneral);
  reader.TransferSInt32(value, "v");
  reader.TransferString(text, "s");
  reader.TransferStringArray(texts, "a");
  EXPECT_EQ(value, 1);
  EXPECT_EQ(text, StringView("first"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], StringView("x"));
}

TEST(JSONReadTest, MemberNamesMatchByLengthAndBytes) {
  // The backslash is doubled, so the reader receives the six-character JSON escape and not a zero
  // byte that would end its C string early.
  JSONRead reader("{\"a\\u0000b\":1,\"a\":2,\"ab\":3}");
  int32_t embedded = 0, shortName = 0, longName = 0;
  // The explicit length 3 keeps the bytes after the zero; without it the name would end at "a" and
  // match the second member.
  reader.TransferSInt32(embedded, StringView("a\0b", 3));
  reader.TransferSInt32(shortName, "a");
  reader.TransferSInt32(longName, "ab");
  EXPECT_EQ(embedded, 1);
  EXPECT_EQ(shortName, 2);
  EXPECT_EQ(longName, 3);
}

TEST(JSONReadTest, DidReadIsSetByBoolSInt16UInt32AndStringArrayReads) {
  JSONRead reader(R"({"v":1})");
  bool flag = false;
  int16_t shortValue = 0;
  int32_t intValue = 0;
  uint32_t unsignedValue = 0;
  uint64_t wideValue = 0;
  EngineString text(kMemGeneral);
  DynamicArray<EngineString> texts(kMemGeneral);
  reader.TransferBool(flag, "v");
  EXPECT_TRUE(reader.DidRead());
  reader.TransferSInt16(shortValue, "v");
  EXPECT_TRUE(reader.DidRead());
  reader.TransferUInt32(unsignedValue, "v");
  EXPECT_TRUE(reader.DidRead());
  reader.TransferStringArray(texts, "v");
  EXPECT_TRUE(reader.DidRead());
  // The flag is still true from the array read, so false here shows that this read clears it even
  // though the member exists. The 64-bit and string reads must leave it false as well.
  reader.TransferSInt32(intValue, "v");
  EXPECT_FALSE(reader.DidRead());
  reader.TransferUInt64(wideValue, "v");
  EXPECT_FALSE(reader.DidRead());
  reader.TransferString(text, "v");
  EXPECT_FALSE(reader.DidRead());
  reader.TransferBool(flag, "missing");
  EXPECT_FALSE(reader.DidRead());
}

TEST(JSONReadTest, FindMemberHandsOutArrayElementsInTurn) {
  JSONRead reader("[1,2]");
  const JSONValue* root = reader.CurrentNode();
  // For an array the name is ignored and each call returns the next element. The position is kept
  // between calls, so the third call finds the array used up and returns null.
  const JSONValue* first = reader.FindMember(nullptr, root, "ignored");
  const JSONValue* second = reader.FindMember(nullptr, root, "ignored");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetInt(), 1);
  EXPECT_EQ(second->GetInt(), 2);
  EXPECT_EQ(reader.FindMember(nullptr, root, "ignored"), nullptr);
  EXPECT_EQ(reader.FindMember(nullptr, nullptr, "v"), nullptr);
}

// A small record with the two things the reader needs, a type name and a Transfer method. Its
// defaults, 1 and "unnamed", show which fields a read left alone.
struct Frame {
  static constexpr const char* kTypeName = "Frame";
  uint64_t address = 1;
  EngineString name{"unnamed", kMemGeneral};
  std::string seenTypeName;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // Captured during the transfer, because the reader drops the type name once the record is
    // done.
    seenTypeName = transfer.CurrentTypeName();
    transfer.TransferUInt64(address, "address");
    transfer.TransferString(name, "name");
  }
};

TEST(JSONReadTest, RecordsAreReadFromObjectMembersUnderTheirTypeName) {
  JSONRead reader(R"({"frame":{"address":7,"name":"main"},"notObject":[1]})");
  const JSONValue* root = reader.CurrentNode();
  Frame frame;
  reader.TransferRecord(frame, "frame");
  EXPECT_EQ(frame.address, 7u);
  EXPECT_EQ(frame.name, StringView("main"));
  EXPECT_EQ(frame.seenTypeName, "Frame");
  // Both the type name and the current node are back to their earlier values, so the next lookup
  // starts at the root again.
  EXPECT_EQ(reader.CurrentTypeName(), nullptr);
  EXPECT_EQ(reader.CurrentNode(), root);

  Frame untouched;
  reader.TransferRecord(untouched, "notObject");
  EXPECT_EQ(untouched.address, 1u);
  EXPECT_EQ(untouched.name, StringView("unnamed"));
}

TEST(JSONReadTest, RecordArraysAreReplacedByDefaultsAndReadElementByElement) {
  JSONRead reader(R"({"frames":[{"address":5},3,{"name":"b"}],"gone":null,"kept":"x"})");
  DynamicArray<Frame> frames(kMemGeneral);
  // The old element's 99 must not survive: the read replaces the array's contents and does not
  // append to them.
  Frame old;
  old.address = 99;
  frames.PushBack(old);
  reader.TransferRecordArray(frames, "frames");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].address, 5u);
  EXPECT_EQ(frames[0].name, StringView("unnamed"));
  EXPECT_EQ(frames[0].seenTypeName, "Frame");
  EXPECT_EQ(frames[1].address, 1u);  // not an object: defaults
  EXPECT_EQ(frames[2].address, 1u);
  EXPECT_EQ(frames[2].name, StringView("b"));

  // Order matters: text leaves the three elements in place, and only then does null empty the
  // array.
  reader.TransferRecordArray(frames, "kept");
  EXPECT_EQ(frames.size(), 3u);
  reader.TransferRecordArray(frames, "gone");
  EXPECT_EQ(frames.size(), 0u);
}

// GoogleTest builds a new fixture for each test, so names added by one test cannot affect the
// next.
class JSONRenameTest : public ::testing::Test {
 protected:
  JSONRenameTest() { CreateGlobalRenameMap(nullptr); }
  ~JSONRenameTest() override { DestroyGlobalRenameMap(nullptr); }
};

TEST_F(JSONRenameTest, EarlierNamesAreTriedInByteOrderUnderTheRecordsTypeName) {
  // "pc" is added first and also comes first in the JSON, yet "ip" wins, so neither order decides.
  GetGlobalRenameMap()->Add("Frame", "address", "pc");
  GetGlobalRenameMap()->Add("Frame", "address", "ip");
  GetGlobalRenameMap()->Add("Other", "name", "label");
  JSONRead reader(R"({"frame":{"pc":1,"ip":2,"label":"x"}})");
  Frame frame;
  reader.TransferRecord(frame, "frame");
  EXPECT_EQ(frame.address, 2u);                       // "ip" sorts before "pc"
  EXPECT_EQ(frame.name, StringView("unnamed"));       // renamed for another type only
}

TEST_F(JSONRenameTest, CurrentNameWinsOverEarlierNamesAndTopLevelHasNoTypeName) {
  GetGlobalRenameMap()->Add("Frame", "address", "pc");
  // No type name is set at the top level, so this entry is never used and the value read below
  // stays 0.
  GetGlobalRenameMap()->Add("int", "v", "old");
  JSONRead reader(R"({"frame":{"pc":1,"address":3},"old":4})");
  Frame frame;
  int32_t value = 0;
  reader.TransferRecord(frame, "frame");
  reader.TransferSInt32(value, "v");
  EXPECT_EQ(frame.address, 3u);
  EXPECT_EQ(value, 0);
}

// The map's node, run by an init and a cleanup pass of a list of its own:
// the pass creates the map that readers use, and the cleanup pass removes it.
TEST(JSONRenameMapTest, TheInitPassCreatesTheProcessWideMap) {
  // Finds the map's node in the process list by its init function, which proves that it is
  // registered there.
  const InitCleanupNode* registered = ProcessInitCleanupList().head();
  while (registered && registered->init != CreateGlobalRenameMap) registered = registered->next;
  ASSERT_NE(registered, nullptr);
  // Starts without a map, so the one found after the pass can only come from that pass.
  DestroyGlobalRenameMap(nullptr);
  ASSERT_EQ(GetGlobalRenameMap(), nullptr);

  // A copy, because the registered node is still linked into the process list through its next
  // pointer.
  InitCleanupNode node;
  node.priority = registered->priority;
  node.userData = registered->userData;
  node.init = registered->init;
  node.cleanup = registered->cleanup;
  InitCleanupList list;
  list.Register(&node);
  list.RunInitPass();
  ASSERT_NE(GetGlobalRenameMap(), nullptr);
  GetGlobalRenameMap()->Add("Frame", "address", "pc");
  // "address" is absent, so reading 5 from "pc" shows that the reader uses the map the pass
  // created.
  JSONRead reader(R"({"frame":{"pc":5}})");
  Frame frame;
  reader.TransferRecord(frame, "frame");
  EXPECT_EQ(frame.address, 5u);

  list.RunCleanupPass();
  EXPECT_EQ(GetGlobalRenameMap(), nullptr);
  // The list refers to a node on this stack, so it is taken off before either goes away.
  list.Unregister(&node);
}

}  // namespace
