// Expected texts below were checked with Python's json module when written.

#include "Modules/JSONSerialize/Public/JSONWrite.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Runtime/Logging/ConsolePrint.h"

namespace {

// Drives a JSONWrite over an object document and compares the compact text it produces. The
// fixture makes the document the current node, the tests add members through the Transfer methods
// or directly to the document, and Text() turns the result into a string. Members come out in the
// order they were added, so the expected texts depend on the order of the calls. The last test
// goes below the writer and calls AppendToNode itself.
class JSONWriteTest : public ::testing::Test {
 protected:
  JSONWriteTest() : writer(document, MemoryLabel{3}) {
    document.SetObject();
    writer.SetCurrentNode(&document);
  }

  std::string Text() {
    EngineString text(MemoryLabel{7});
    EXPECT_TRUE(writer.OutputToString(text));
    // The writer was built with label 3 and this string with 7, so the check notices if output
    // replaces the string's label.
    EXPECT_EQ(text.label(), (MemoryLabel{7}));
    return text.ToStd();
  }

  // Declared before the writer because members are built in declaration order, and the writer's
  // constructor is handed this document.
  JSONDocument document;
  JSONWrite writer;
};

DynamicArray<EngineString> Strings(std::initializer_list<const char*> texts) {
  DynamicArray<EngineString> strings(kMemGeneral);
  for (const char* text : texts) strings.PushBack(EngineString(text, kMemGeneral));
  return strings;
}

TEST_F(JSONWriteTest, OneBoolMemberIsCompact) {
  writer.TransferBool(true, "a");
  EXPECT_EQ(Text(), R"({"a":true})");
}

TEST_F(JSONWriteTest, EveryScalarTransferInTransferOrder) {
  writer.TransferBool(false, "b");
  writer.TransferSInt16(-1, "h");
  writer.TransferSInt32(std::numeric_limits<int32_t>::min(), "i");
  writer.TransferUInt32(std::numeric_limits<uint32_t>::max(), "u");
  writer.TransferUInt64(std::numeric_limits<uint64_t>::max(), "w");
  writer.TransferString(EngineString("text", kMemGeneral), "s");
  EXPECT_EQ(Text(), R"({"b":false,"h":-1,"i":-2147483648,"u":4294967295,"w":18446744073709551615,"s":"text"})");
}

TEST_F(JSONWriteTest, StringArraysAreArraysOfStrings) {
  writer.TransferStringArray(Strings({"x", "y"}), "two");
  writer.TransferStringArray(Strings({}), "none");
  EXPECT_EQ(Text(), R"({"two":["x","y"],"none":[]})");
}

TEST_F(JSONWriteTest, StringsAreEscapedAndKeepEmbeddedNul) {
  const char raw[] = "q\"b\\s/\n\t\x01\xC3\xA9";
  // The size less one leaves out the terminator. The key holds a quote as well, since keys need
  // the same escaping as values; the slash and the two UTF-8 bytes stay as they are.
  writer.TransferString(EngineString(raw, sizeof(raw) - 1, kMemGeneral), "k\"ey");
  writer.TransferString(EngineString("a\0b", 3, kMemGeneral), "nul");
  EXPECT_EQ(Text(), "{\"k\\\"ey\":\"q\\\"b\\\\s/\\n\\t\\u0001\xC3\xA9\",\"nul\":\"a\\u0000b\"}");
}

TEST_F(JSONWriteTest, HexFlagWritesUInt64BytesInMemoryOrderForNestedTransfers) {
  writer.PushMetaFlags();
  writer.AddMetaFlags(kJSONUInt64AsHexText);
  // On a little-endian machine the lowest byte, EF, comes first in memory, so the text starts with
  // "ef" and ends with "01".
  writer.TransferUInt64(0x0123456789ABCDEFull, "hex");
  writer.TransferStringArray(Strings({}), "nested");
  writer.PopMetaFlags();
  // The pop takes the flag away again, so 5 is written as a number.
  writer.TransferUInt64(5, "plain");
  EXPECT_EQ(Text(), R"({"hex":"efcdab8967452301","nested":[],"plain":5})");
}

TEST_F(JSONWriteTest, NanAndInfinitiesAreWrittenInFull) {
  document.AddMember("nan", std::numeric_limits<double>::quiet_NaN(), writer.Allocator());
  document.AddMember("inf", std::numeric_limits<double>::infinity(), writer.Allocator());
  document.AddMember("ninf", -std::numeric_limits<double>::infinity(), writer.Allocator());
  document.AddMember("half", 0.5, writer.Allocator());
  EXPECT_EQ(Text(), R"({"nan":NaN,"inf":Infinity,"ninf":-Infinity,"half":0.5})");
}

TEST_F(JSONWriteTest, WithoutCurrentNodeTransfersAreDropped) {
  writer.SetCurrentNode(nullptr);
  writer.TransferBool(true, "a");
  writer.TransferStringArray(Strings({"x"}), "b");
  // A transfer without a node must not set one either; the document is put back only to show that
  // it stayed empty.
  EXPECT_EQ(writer.CurrentNode(), nullptr);
  writer.SetCurrentNode(&document);
  EXPECT_EQ(Text(), "{}");
}

struct Point {
  static constexpr const char* kTypeName = "Point";
  int32_t x = 0;
  int32_t y = 0;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.TransferSInt32(x, "x");
    transfer.TransferSInt32(y, "y");
  }
};

TEST_F(JSONWriteTest, RecordsAndRecordArraysNestInOrder) {
  Point origin;
  DynamicArray<Point> path(kMemGeneral);
  path.PushBack(Point{1, 2});
  path.PushBack(Point{3, 4});
  writer.TransferRecord(origin, "origin");
  writer.TransferRecordArray(path, "path");
  DynamicArray<Point> empty(kMemGeneral);
  writer.TransferRecordArray(empty, "empty");
  // The record transfers move the current node down into each record and must bring it back, or
  // later members would land in the wrong object.
  EXPECT_EQ(writer.CurrentNode(), &document);
  EXPECT_EQ(Text(), R"({"origin":{"x":0,"y":0},"path":[{"x":1,"y":2},{"x":3,"y":4}],"empty":[]})");
}

// Global because the hook is a plain function with no object to keep the text in.
std::string gPrinted;
bool CapturePrint(int32_t, const char* text, int32_t length) {
  gPrinted.append(text, length);
  return false;
}

TEST_F(JSONWriteTest, AppendToNodeAddsDuplicatesAppendsToArraysAndDropsOtherwise) {
  JSONValue first(1);
  JSONValue second(2);
  // Adding a name that is already there doesn't replace the first member: both stay, giving
  // {"a":1,"a":2}. The value is moved into the node, which leaves the caller's variable null.
  AppendToNode(document, "a", first, writer.Allocator());
  AppendToNode(document, "a", second, writer.Allocator());
  EXPECT_TRUE(first.IsNull());

  JSONValue array(rapidjson::kArrayType);
  JSONValue element(true);
  // An array element has no name, so the name is ignored.
  AppendToNode(array, "ignored", element, writer.Allocator());
  ASSERT_EQ(array.Size(), 1u);
  EXPECT_TRUE(array[0].IsTrue());

  JSONValue number(5);
  // Starts as a string, not null, so the null check below proves that the value is consumed even
  // when the node can't take it.
  JSONValue dropped(rapidjson::kStringType);
  gPrinted.clear();
  ConsolePrintHook = CapturePrint;
  AppendToNode(number, "x", dropped, writer.Allocator());
  // Taken out before the checks, so that later printing doesn't end up in gPrinted.
  ConsolePrintHook = nullptr;
  EXPECT_EQ(gPrinted, "Unexpected node type.\n");
  EXPECT_TRUE(dropped.IsNull());
  EXPECT_EQ(number.GetInt(), 5);

  EXPECT_EQ(Text(), R"({"a":1,"a":2})");
}

}  // namespace
