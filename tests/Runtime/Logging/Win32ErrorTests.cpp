/*
 * Covers both outcomes of turning a Win32 error code into text: the system's own message, and a
 * decimal fallback for codes the system does not know. The label of the returned string tells them
 * apart.
 */
#include "Runtime/Logging/Win32Error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(Win32ErrorToString, SystemTextForKnownCode) {
  EngineString text = Win32ErrorToString(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  // Searching backwards from position 0 can match only at the start, so this means the text does
  // not begin with the fallback wording.
  EXPECT_NE(text.ToStd().rfind("Unknown error", 0), 0u) << text.c_str();
  EXPECT_EQ(text.label(), kMemGeneral);
}

// The system's text is passed on as it stands, its closing line break
// included.
TEST(Win32ErrorToString, KeepsTheSystemTextsLineBreak) {
  const std::string text = Win32ErrorToString(ERROR_FILE_NOT_FOUND).ToStd();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
}

TEST(Win32ErrorToString, UnknownCodeInDecimal) {
  EngineString text = Win32ErrorToString(0x2345678);
  // 0x2345678 is 36984440 in decimal.
  EXPECT_STREQ(text.c_str(), "Unknown error [36984440]");
  EXPECT_EQ(text.label(), kMemCString);
}

}  // namespace
