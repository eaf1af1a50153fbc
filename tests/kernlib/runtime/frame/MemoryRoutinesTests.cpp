/*
 * Checks copy, fill, move and compare on small byte buffers. Guard bytes around the destination
 * show stray writes, and std::copy between two separate vectors gives the expected result for
 * overlapping moves.
 */
#include "kernlib/runtime/frame/MemoryRoutines.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kernlib {
namespace {

std::vector<unsigned char> Counting(size_t n) {
  std::vector<unsigned char> bytes(n);
  // The bytes count up from 1, so neighbours differ and a copy that is off by one cannot match;
  // past 255 the value wraps to 0.
  std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(1));
  return bytes;
}

TEST(MemoryRoutines, CopyAndFillWriteExactlyTheirRange) {
  std::vector<unsigned char> source = Counting(100);
  // One guard byte sits on each side of the 100 written; 0xEE is 238, a value the source bytes 1
  // to 100 never take.
  std::vector<unsigned char> destination(102, 0xEE);
  EXPECT_EQ(CopyBytes(destination.data() + 1, source.data(), 100), destination.data() + 1);
  EXPECT_EQ(destination[0], 0xEE);
  EXPECT_EQ(destination[101], 0xEE);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin() + 1));

  // Only the low byte of the fill value counts, as with memset: 0x1234 fills with 0x34.
  EXPECT_EQ(FillBytes(destination.data() + 1, 0x1234, 100), destination.data() + 1);
  EXPECT_EQ(destination[0], 0xEE);
  EXPECT_EQ(destination[1], 0x34);
  EXPECT_EQ(destination[100], 0x34);
  EXPECT_EQ(destination[101], 0xEE);
  // A count of zero must be accepted even with null pointers.
  CopyBytes(nullptr, nullptr, 0);
}

TEST(MemoryRoutines, MoveHandlesOverlapInBothDirections) {
  for (int shift : {-7, -1, 1, 7, 0}) {
    SCOPED_TRACE(shift);
    std::vector<unsigned char> bytes = Counting(64);
    std::vector<unsigned char> expected = bytes;
    const size_t from = 20, count = 30;
    // Reading from the untouched copy avoids overlap here. With shift 7, bytes 20 to 49 land on 27
    // to 56, so a plain forward copy in place would overwrite bytes it has yet to read.
    std::copy(bytes.begin() + from, bytes.begin() + from + count, expected.begin() + from + shift);
    EXPECT_EQ(MoveBytes(bytes.data() + from + shift, bytes.data() + from, count), bytes.data() + from + shift);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(MemoryRoutines, CompareOrdersByTheFirstDifferentByteUnsigned) {
  // The last bytes order differently by sign: 0x80 is 128 unsigned but -128 signed, so a signed
  // comparison would put a below b.
  const unsigned char a[] = {1, 2, 3, 0x80};
  const unsigned char b[] = {1, 2, 3, 0x7F};
  EXPECT_EQ(CompareBytes(a, b, 3), 0);
  EXPECT_GT(CompareBytes(a, b, 4), 0);
  EXPECT_LT(CompareBytes(b, a, 4), 0);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
}

}  // namespace
}  // namespace kernlib
