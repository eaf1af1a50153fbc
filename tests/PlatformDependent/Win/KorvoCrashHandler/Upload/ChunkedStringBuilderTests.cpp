#include "PlatformDependent/Win/KorvoCrashHandler/Upload/ChunkedStringBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(ChunkedStringBuilder, TextIsEveryAppendInOrderWhateverTheBlockSize) {
  const std::vector<std::string> pieces = {"{\"common\":", "", "{\"appid\":\"a\"}", "}", "\n{\"msg\":{}}", "x"};
  std::string expected;
  for (const std::string& piece : pieces) expected += piece;
  // The first piece is 10 bytes long: 10 fits it exactly, 11 leaves one byte over, smaller blocks
  // split it, and 64 holds all 36 bytes.
  for (uint64_t blockSize : {0ull, 1ull, 3ull, 10ull, 11ull, 64ull, 4096ull}) {
    ChunkedStringBuilder builder(blockSize);
    for (const std::string& piece : pieces) builder.Append(piece);
    EXPECT_EQ(builder.size(), expected.size()) << blockSize;
    EXPECT_EQ(builder.ToString(kMemGeneral).ToStd(), expected) << blockSize;
  }
  EXPECT_EQ(ChunkedStringBuilder(8).ToString(kMemGeneral).ToStd(), "");
}

// A block the heap can't give fails the append, and every later one.
TEST(ChunkedStringBuilder, ABlockThatCannotBeAllocatedFailsTheAppend) {
  ChunkedStringBuilder builder(SIZE_MAX / 2);
  EXPECT_TRUE(builder.Append(""));
  EXPECT_FALSE(builder.Append("{\"common\":"));
  EXPECT_FALSE(builder.Append(""));
  EXPECT_EQ(builder.size(), 0u);
  EXPECT_EQ(builder.ToString(kMemGeneral).ToStd(), "");
}

}  // namespace
