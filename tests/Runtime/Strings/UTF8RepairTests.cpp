#include "Runtime/Strings/UTF8Repair.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(UTF8Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBD", kFFFD},
      {"a\xFF" "b", "a" + kFFFD + "b"},
      {"\x80\x80", kFFFD + kFFFD},
      // Cut sequences: the lead and its fitting bytes are one subpart.
      {"ab\xE2\x82", "ab" + kFFFD},
      {"\xF0\x9F\x98" "x", kFFFD + "x"},
      {"\xE2\x82\xE2\x82\xAC", kFFFD + "\xE2\x82\xAC"},
      // Overlong forms, surrogates, past U+10FFFF: the lead alone is ill-formed
      // with what follows.
      {"\xC0\xAF", kFFFD + kFFFD},
      {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"\xF5\x80", kFFFD + kFFFD},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceInvalidUTF8(StringView(c.text.data(), c.text.size())), c.expected) << c.text;
  }
}

}  // namespace
