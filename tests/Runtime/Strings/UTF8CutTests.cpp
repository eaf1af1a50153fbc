/*
 * Table test for the length to which UTF-8 text can be cut under a byte limit without splitting a
 * character.
 */
#include "Runtime/Strings/UTF8Cut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UTF8Cut, NeverEndsInsideASequence) {
  const std::string e = "\xC3\xA9";            // 2 bytes
  const std::string euro = "\xE2\x82\xAC";     // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    std::string text;
    size_t maxBytes;
    // With two emoji and a limit of 7, the cut falls inside the second one and moves back to 4.
    // When even the first character does not fit, nothing is kept.
    size_t expected;
  } cases[] = {
      {"short", 10, 5},
      {"abcdef", 4, 4},
      {"abc" + e, 4, 3},
      {"abc" + e, 5, 5},
      {"ab" + euro, 3, 2},
      {"ab" + euro, 4, 2},
      {"ab" + euro + "x", 5, 5},
      {"a" + emoji, 4, 1},
      {emoji + emoji, 7, 4},
      {e, 1, 0},
      {"ab", 0, 0},
      // Not UTF-8: a run of continuation bytes is cut where the limit says.
      {"a\x80\x80\x80\x80\x80", 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTF8CutLength(StringView(c.text.data(), c.text.size()), c.maxBytes), c.expected)
        << c.text << " at " << c.maxBytes;
  }
}

}  // namespace
