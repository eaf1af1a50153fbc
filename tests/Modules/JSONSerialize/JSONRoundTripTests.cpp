// Records written by JSONWrite and read back by JSONRead. The texts are also
// saved for the independent parsers of json_texts_check.py when the test
// runs with KORVO_JSON_TEXT_DIR set.

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Modules/JSONSerialize/Public/JSONRead.h"
#include "Modules/JSONSerialize/Public/JSONWrite.h"

namespace {

// Fills one record with boundary values, writes it as JSON text and reads that text back into a
// fresh record. One Transfer template per type names the keys and drives both the writer and the
// reader, so a key changes for both directions at once. Sample sits inside Everything, alone and
// in an array, to take the transfers one level down. Two tests compare the records after the trip,
// with 64-bit numbers as decimals and as hex text; the third only writes, because it covers NaN
// and the infinities.
struct Sample {
  static constexpr const char* kTypeName = "Sample";
  uint64_t id = 0;
  EngineString label{kMemGeneral};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.TransferUInt64(id, "id");
    transfer.TransferString(label, "label");
  }
};

struct Everything {
  static constexpr const char* kTypeName = "Everything";
  // Starts as the opposite of what FilledRecord sets, as the next field does, so a bool the reader
  // leaves alone fails the comparison.
  bool yes = false;
  bool no = true;
  int16_t small = 0;
  int32_t signedValue = 0;
  uint32_t unsignedValue = 0;
  uint64_t wide = 0;
  EngineString text{kMemGeneral};
  // Starts with text because the written value is the empty string: a reader that skipped empty
  // strings would leave this default behind.
  EngineString empty{"not empty", kMemGeneral};
  DynamicArray<EngineString> texts{kMemGeneral};
  DynamicArray<EngineString> noTexts{kMemGeneral};
  Sample single;
  DynamicArray<Sample> samples{kMemGeneral};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The order of these calls is the order of the members in kExpectedText, so moving one means
    // changing that text too.
    transfer.TransferBool(yes, "yes");
    transfer.TransferBool(no, "no");
    transfer.TransferSInt16(small, "small");
    transfer.TransferSInt32(signedValue, "signed");
    transfer.TransferUInt32(unsignedValue, "unsigned");
    transfer.TransferUInt64(wide, "wide");
    transfer.TransferString(text, "text");
    transfer.TransferString(empty, "empty");
    transfer.TransferStringArray(texts, "texts");
    transfer.TransferStringArray(noTexts, "no_texts");
    transfer.TransferRecord(single, "single");
    transfer.TransferRecordArray(samples, "samples");
  }
};

Everything FilledRecord() {
  Everything record;
  record.yes = true;
  record.no = false;
  record.small = std::numeric_limits<int16_t>::min();
  record.signedValue = std::numeric_limits<int32_t>::min();
  record.unsignedValue = std::numeric_limits<uint32_t>::max();
  record.wide = std::numeric_limits<uint64_t>::max();
  // The length is given because the text holds a NUL, where a search for the terminator would
  // stop. It counts bytes, not characters: the three bytes of the euro sign count as 3 of the 56.
  record.text.Assign(StringView("quote \" backslash \\ tab \t nl \n ctrl \x1F nul \0 utf8 \xE2\x82\xAC end", 56));
  record.empty.Clear();
  record.texts.PushBack(EngineString("first", kMemGeneral));
  record.texts.PushBack(EngineString("a longer second text that lives on the heap", kMemGeneral));
  // 2^63 + 1, too large for int64_t. Its end bytes differ (80 and 01), so the hex form reveals the
  // byte order, which the equal bytes of the maximum in wide can't.
  record.single.id = 0x8000000000000001ull;
  record.single.label.Assign(StringView("single"));
  Sample sample;
  sample.id = 1;
  record.samples.PushBack(sample);
  // The array must hold a copy by now: its first element keeps id 1 and the empty label while the
  // same object is changed for the second.
  sample.id = 2;
  sample.label.Assign(StringView("two"));
  record.samples.PushBack(sample);
  return record;
}

std::string Write(Everything& record, int32_t metaFlags = 0) {
  JSONDocument document;
  document.SetObject();
  JSONWrite writer(document, kMemGeneral);
  // Has to come before the transfers, which are dropped while there is no current node.
  writer.SetCurrentNode(&document);
  writer.AddMetaFlags(metaFlags);
  record.Transfer(writer);
  EngineString text(kMemGeneral);
  // An ASSERT macro returns without a value, so it can't be used in a function that returns a
  // string.
  EXPECT_TRUE(writer.OutputToString(text));
  return text.ToStd();
}

void Read(const std::string& text, Everything& record, int32_t metaFlags = 0) {
  JSONRead reader(text.c_str());
  reader.AddMetaFlags(metaFlags);
  record.Transfer(reader);
}

void ExpectSameRecord(const Everything& a, const Everything& b) {
  EXPECT_EQ(a.yes, b.yes);
  EXPECT_EQ(a.no, b.no);
  EXPECT_EQ(a.small, b.small);
  EXPECT_EQ(a.signedValue, b.signedValue);
  EXPECT_EQ(a.unsignedValue, b.unsignedValue);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(a.text.ToStd(), b.text.ToStd());
  EXPECT_EQ(a.empty.ToStd(), b.empty.ToStd());
  // Stops here on a mismatch, because the loop below indexes both arrays by the size of the first.
  ASSERT_EQ(a.texts.size(), b.texts.size());
  for (size_t i = 0; i < a.texts.size(); ++i) EXPECT_EQ(a.texts[i].ToStd(), b.texts[i].ToStd());
  EXPECT_EQ(a.noTexts.size(), b.noTexts.size());
  EXPECT_EQ(a.single.id, b.single.id);
  EXPECT_EQ(a.single.label.ToStd(), b.single.label.ToStd());
  ASSERT_EQ(a.samples.size(), b.samples.size());
  for (size_t i = 0; i < a.samples.size(); ++i) {
    EXPECT_EQ(a.samples[i].id, b.samples[i].id);
    EXPECT_EQ(a.samples[i].label.ToStd(), b.samples[i].label.ToStd());
  }
}

// Saves a text for the Linux-side parsers; "strict" texts hold no NaN or
// infinity, so jq must take them too.
void SaveForIndependentParsers(const char* name, const std::string& text) {
  const char* folder = getenv("KORVO_JSON_TEXT_DIR");
  if (!folder) return;
  std::string path = std::string(folder) + "/" + name;
  // Binary mode keeps the bytes as they are; text mode on Windows would expand line feeds.
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  EXPECT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
  // Buffered bytes may reach the disk only on closing, so a full disk can first show here.
  EXPECT_EQ(fclose(file), 0);
}

const char kExpectedText[] =
    "{\"yes\":true,\"no\":false,\"small\":-32768,\"signed\":-2147483648,\"unsigned\":4294967295,"
    "\"wide\":18446744073709551615,"
    "\"text\":\"quote \\\" backslash \\\\ tab \\t nl \\n ctrl \\u001F nul \\u0000 utf8 \xE2\x82\xAC end\","
    "\"empty\":\"\",\"texts\":[\"first\",\"a longer second text that lives on the heap\"],\"no_texts\":[],"
    "\"single\":{\"id\":9223372036854775809,\"label\":\"single\"},"
    "\"samples\":[{\"id\":1,\"label\":\"\"},{\"id\":2,\"label\":\"two\"}]}";

TEST(JSONRoundTripTest, EveryTransferTypeReadsBackAsWritten) {
  Everything written = FilledRecord();
  std::string text = Write(written);
  EXPECT_EQ(text, kExpectedText);
  SaveForIndependentParsers("every_transfer.strict.json", text);

  Everything read;
  // Reading must replace the array, not add to it: with this element kept, the size would be 3
  // instead of 2.
  read.texts.PushBack(EngineString("stale", kMemGeneral));
  Read(text, read);
  ExpectSameRecord(written, read);
}

TEST(JSONRoundTripTest, HexUInt64FormReadsBackWithTheSameFlag) {
  Everything written = FilledRecord();
  std::string text = Write(written, kJSONUInt64AsHexText);
  EXPECT_NE(text.find(R"("wide":"ffffffffffffffff")"), std::string::npos);
  EXPECT_NE(text.find(R"("id":"0100000000000080")"), std::string::npos);
  SaveForIndependentParsers("hex_uint64.strict.json", text);

  Everything read;
  // The reader needs the writer's flag, since wide and the ids are strings in this text, not
  // numbers.
  Read(text, read, kJSONUInt64AsHexText);
  ExpectSameRecord(written, read);
}

TEST(JSONRoundTripTest, NonFiniteNumbersGiveACompleteText) {
  JSONDocument document;
  document.SetObject();
  JSONWrite writer(document, kMemGeneral);
  writer.SetCurrentNode(&document);
  writer.TransferBool(true, "before");
  // The doubles go straight into the document, between two transferred bools, so the text also
  // shows that output goes on after a non-finite number.
  document.AddMember("nan", std::numeric_limits<double>::quiet_NaN(), writer.Allocator());
  document.AddMember("inf", std::numeric_limits<double>::infinity(), writer.Allocator());
  document.AddMember("ninf", -std::numeric_limits<double>::infinity(), writer.Allocator());
  writer.TransferBool(true, "after");
  EngineString text(kMemGeneral);
  ASSERT_TRUE(writer.OutputToString(text));
  EXPECT_EQ(text.ToStd(), R"({"before":true,"nan":NaN,"inf":Infinity,"ninf":-Infinity,"after":true})");
  SaveForIndependentParsers("non_finite.json", text.ToStd());
}

}  // namespace
