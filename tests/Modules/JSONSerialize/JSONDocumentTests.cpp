/*
 * Checks ParseJSONDocument on both sides of the nesting bound. Texts within it are also parsed by
 * RapidJSON directly, and the two results must agree. Deeper texts must stop with a termination
 * error at an offset worked out by hand.
 */
#include "Modules/JSONSerialize/Public/JSONDocument.h"

#include <string>

#include <gtest/gtest.h>

#include "Modules/JSONSerialize/Public/JSONWrite.h"
#include "Runtime/Strings/EngineString.h"

namespace {

std::string Nested(unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string Repeated(const std::string& piece, unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) text += piece;
  return text;
}

std::string Compact(JSONDocument& document) {
  EngineString text(kMemGeneral);
  JSONWrite(document, kMemGeneral).OutputToString(text);
  return text.ToStd();
}

// Within the bound the result is RapidJSON's own, error and offset included.
TEST(ParseJSONDocument, TextsWithinTheBoundParseAsRapidJSONParsesThem) {
  // The length 7 keeps the zero byte inside the string, where a plain literal would end. An object
  // counts as a level too, so the text wrapped in one nests one array fewer.
  const std::string texts[] = {
      R"({"a":[1,2.5,"x",null,true],"b":{"c":{}},"d":-7})",
      "{bad",
      "{} {}",
      "[1,",
      "",
      "\"open",
      std::string("[\"a\0b\"]", 7),
      "\xEF\xBB\xBF{\"bom\":1}",
      Nested(kMaxJSONNestingDepth),
      "{\"v\":" + Nested(kMaxJSONNestingDepth - 1) + "}",
      std::string(kMaxJSONNestingDepth, '[') + "1,",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    JSONDocument expected;
    expected.Parse(text.data(), text.size());
    JSONDocument document;
    const rapidjson::ParseResult result = ParseJSONDocument(document, text.data(), text.size());
    EXPECT_EQ(result.Code(), expected.GetParseError());
    EXPECT_EQ(result.Offset(), expected.GetErrorOffset());
    // Failed texts are compared by code and offset alone.
    if (!result.IsError()) {
      EXPECT_EQ(Compact(document), Compact(expected));
    }
  }
}

// One level deeper is refused at its opening bracket, however deep the rest
// goes, and the document keeps what it held.
TEST(ParseJSONDocument, DeeperTextsAreRefusedAtTheBracketPastTheBound) {
  const std::string texts[] = {
      Nested(kMaxJSONNestingDepth + 1),
      "{\"v\":" + std::string(100000, '['),
      std::string(1000000, '['),
      "[" + Repeated("{\"a\":", kMaxJSONNestingDepth),
  };
  // Each offset counts the characters up to and including the refused bracket. In the second text
  // the object takes 5 characters and one level. In the last, the array takes one level, so the
  // bound less one objects fit: with a bound of 3, the offset would be 1 + 5 * 2 + 1 = 12.
  const size_t offsets[] = {kMaxJSONNestingDepth + 1, 5 + kMaxJSONNestingDepth, kMaxJSONNestingDepth + 1,
                            1 + 5 * (kMaxJSONNestingDepth - 1) + 1};
  for (size_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); ++i) {
    SCOPED_TRACE(i);
    JSONDocument document;
    // Starting from an empty object rather than null makes it visible if a refused parse replaces
    // the contents.
    document.SetObject();
    const rapidjson::ParseResult result = ParseJSONDocument(document, texts[i].data(), texts[i].size());
    EXPECT_EQ(result.Code(), rapidjson::kParseErrorTermination);
    EXPECT_EQ(result.Offset(), offsets[i]);
    EXPECT_TRUE(document.IsObject() && document.ObjectEmpty());
  }
}

}  // namespace
