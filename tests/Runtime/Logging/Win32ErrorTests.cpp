#include "Runtime/Logging/Win32Error.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(Win32ErrorToString, SystemTextForKnownCode) {
  EngineString text = Win32ErrorToString(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.ToStd().rfind("Unknown error", 0), 0u) << text.c_str();
  EXPECT_EQ(text.label(), kMemGeneral);
}

TEST(Win32ErrorToString, UnknownCodeInDecimal) {
  EngineString text = Win32ErrorToString(0x2345678);
  EXPECT_STREQ(text.c_str(), "Unknown error [36984440]");
  EXPECT_EQ(text.label(), kMemCString);
}

}  // namespace
