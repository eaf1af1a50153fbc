/*
 * Table tests for formatting, ASCII lower-casing, comparison without case, number and hex parsing,
 * and text replacement. They pin exact results: a comparison returns a byte difference and not
 * just a sign, numbers wrap to 32 bits, and formatted text is cut at a fixed length. Some inputs
 * are views that end before their buffer does or that contain a null, so the functions have to go
 * by the view's length and not by a terminator.
 */
#include "Runtime/Strings/StringOperations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(FormatToEngineString, FormatsIntoGeneralString) {
  EngineString s = FormatToEngineString("%d-%s-%04X", 42, "text", 0xBEEF);
  EXPECT_EQ(s, StringView("42-text-BEEF"));
  EXPECT_EQ(s.label(), kMemGeneral);
}

TEST(FormatToEngineString, CutsAtBufferLimit) {
  struct Case {
    size_t length;
    size_t expected;
  };
  // At most 10239 characters are kept and the rest is dropped without an error: 10240 loses one
  // character, 20000 loses 9761.
  for (Case c : {Case{10238, 10238}, Case{10239, 10239}, Case{10240, 10239}, Case{20000, 10239}}) {
    std::string text(c.length, 'f');
    EngineString s = FormatToEngineString("%s", text.c_str());
    EXPECT_EQ(s.size(), c.expected) << c.length;
    EXPECT_EQ(s.ToStd(), text.substr(0, c.expected));
  }
}

TEST(StringOperations, ToLowerASCIIOnlyTouchesLetters) {
  // '@' and '[' are the direct neighbours of 'A' and 'Z', so a range that is off by one shows
  // here. The last two bytes are an accented capital in UTF-8 and must stay as they are.
  EngineString lowered = ToLowerASCII("MiXeD 123 [@Z] \xc3\x89");
  EXPECT_EQ(lowered, StringView("mixed 123 [@z] \xc3\x89"));
  EXPECT_EQ(lowered.label(), kMemGeneral);
}

TEST(StringOperations, CompareNoCaseTable) {
  struct Case {
    StringView view;
    const char* cString;
    int expected;
  };
  // The result is the difference of the first unequal bytes after lower-casing, with the end of a
  // text counting as 0. In "a\0b" the null ties with the terminator of "a", so the extra length
  // decides and gives 1. Bytes count as unsigned: 0xe9 - 'a' is 136, where signed bytes would give
  // a negative number.
  const Case cases[] = {
      {"Hello", "hELLO", 0},
      {"abcd", "abc", 'd'},
      {"ab", "abc", -'c'},
      {"abc", "abd", 'c' - 'd'},
      {"", "", 0},
      {"", "X", -'x'},
      {StringView("a\0b", 3), "a", 1},
      {"\xe9", "a", 0xe9 - 'a'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.view.CompareNoCase(c.cString), c.expected) << c.cString;
  }
}

TEST(StringOperations, CompareCStringsNoCaseTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Follows the same rule as the view comparison: "abc" against "ab" gives 'c' - 0 = 99, and 0xff
  // counts as 255.
  const Case cases[] = {
      {"--ATTACH", "--attach", 0}, {"abc", "abd", 'c' - 'd'}, {"abc", "ab", 'c'},
      {"ab", "abc", -'c'},         {"", "", 0},               {"\xff", "a", 0xff - 'a'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCStringsNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(StringOperations, StringToIntTable) {
  struct Case {
    StringView text;
    int32_t expected;
  };
  // Leading whitespace and one sign are accepted, then digits up to the first other character, so
  // "--5" gives 0. Only the low 32 bits are kept: 4294967297 is 2^32 + 1 and gives 1.
  const Case cases[] = {
      {"  -42abc", -42},
      {"+", 0},
      {"", 0},
      {"   ", 0},
      {"\t\n\v\f\r 7", 7},
      {"+15", 15},
      {"--5", 0},
      {"12 34", 12},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967296", 0},
      {"4294967297", 1},
      // Beyond 64 bits the value wraps instead of overflowing a signed sum:
      // 99999999999999999999 mod 2^32 = 1661992959.
      {"99999999999999999999", 1661992959},
      {StringView("123", 2), 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringToInt(c.text), c.expected) << std::string(c.text.data(), c.text.length());
  }
}

TEST(StringOperations, HexStringToBytes) {
  struct Case {
    StringView text;
    uint8_t expected[8];
  };
  // The short cases are views into a longer buffer: digits past the view's
  // end must not be read.
  const char buffer[] = "abFFFFFFFFFFFFFFFF";
  // A character that is no hex digit counts as 0 but still takes its place, so "zz1g" gives 00 10.
  // An odd last digit fills the high half of its byte: "abF" gives AB F0.
  const Case cases[] = {
      {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"FEDCBA9876543210", {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
      {"zz1g000000000000", {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {StringView(buffer, 2), {0xAB, 0, 0, 0, 0, 0, 0, 0}},
      {StringView(buffer, 3), {0xAB, 0xF0, 0, 0, 0, 0, 0, 0}},
      {StringView(), {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    // The fill makes an unwritten byte visible: all eight bytes must be written, even for an empty
    // text.
    std::memset(out, 0x5A, sizeof(out));
    HexStringToBytes(c.text, out);
    EXPECT_EQ(std::memcmp(out, c.expected, 8), 0) << std::string(c.text.data(), c.text.length());
  }
}

TEST(StringOperations, BytesToHexString) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  EXPECT_EQ(BytesToHexString(bytes, sizeof(bytes)).ToStd(), "000fa5ff10");
  EXPECT_EQ(BytesToHexString(bytes, 0).ToStd(), "");
  // Longer than a string holds inline.
  uint8_t many[40];
  std::string expected;
  for (uint8_t& b : many) {
    b = 0xAB;
    expected += "ab";
  }
  EXPECT_EQ(BytesToHexString(many, sizeof(many)).ToStd(), expected);
}

TEST(StringOperations, StandardReplaceAllNeverRescansInsertedText) {
  struct Case {
    std::string text;
    std::string from;
    std::string to;
    std::string expected;
  };
  // The search goes on behind the inserted text, so "xxxx" becomes "xx" and is not shortened again
  // to "x". An empty search text changes nothing.
  const Case cases[] = {
      {"aXa", "a", "aa", "aaXaa"},
      {"a/b/c", "/", "\\", "a\\b\\c"},
      {"xxxx", "xx", "x", "xx"},
      {"text", "", "y", "text"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected);
  }
  std::wstring wide = L"C:/dir/file";
  ReplaceAll(wide, L"/", L"\\");
  EXPECT_EQ(wide, L"C:\\dir\\file");
  std::wstring grow = L"aXa";
  ReplaceAll(grow, L"a", L"aa");
  EXPECT_EQ(grow, L"aaXaa");
}

}  // namespace
