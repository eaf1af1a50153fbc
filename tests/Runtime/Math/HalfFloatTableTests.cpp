/*
 * Builds the half-float tables and checks base and shift where the exponent ranges meet.
 */
#include "Runtime/Math/HalfFloatTable.h"

#include <gtest/gtest.h>

namespace {

TEST(HalfFloatTable, EntriesAtTheEdgesOfEachRange) {
  BuildHalfFloatTables(nullptr);
  const HalfFloatTableEntry* table = GetHalfFloatTable();
  const struct {
    int exponent;
    uint16_t base;
    uint8_t shift;
  } rows[] = {
      {-127, 0, 24},      {-26, 0, 24},        {-25, 1024 >> 10, 23}, {-24, 1024 >> 9, 22},
      {-15, 1024, 13},    {-14, 0x800, 12},    {0, 15 * 0x800, 12},   {15, 30 * 0x800, 12},
      {16, 0xF800, 24},   {127, 0xF800, 24},   {128, 0xF800, 12},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exponent);
    // Adding 127 maps exponents -127 to 128 onto indices 0 to 255. Shift 24 drops a 23-bit
    // mantissa entirely; exponent 128 keeps shift 12, so mantissa bits survive.
    EXPECT_EQ(table[row.exponent + 127].base, row.base);
    EXPECT_EQ(table[row.exponent + 127].shift, row.shift);
  }
}

}  // namespace
