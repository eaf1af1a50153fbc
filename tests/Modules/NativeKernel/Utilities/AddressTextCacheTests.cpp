/*
 * Checks a cache of fixed capacity that maps addresses to texts: what it evicts, what a repeated
 * insert does and how long a text may be.
 */
#include "Modules/NativeKernel/Utilities/AddressTextCache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AddressTextCache, OldestAddressMakesRoomWhenFull) {
  AddressTextCache cache(256, kMemAddressTextCache);
  for (uint64_t address = 1; address <= 257; ++address)
    cache.Insert(address, ("text " + std::to_string(address)).c_str());
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.Find(1), nullptr);
  ASSERT_NE(cache.Find(2), nullptr);
  EXPECT_STREQ(cache.Find(257)->text, "text 257");

  // Address 2 is evicted although Find has just looked it up: age counts from the insert, not from
  // the last use.
  cache.Insert(258, "newest");
  EXPECT_EQ(cache.Find(2), nullptr);
  EXPECT_STREQ(cache.Find(258)->text, "newest");
}

TEST(AddressTextCache, PresentAddressKeepsItsTextAndLongTextsAreCut) {
  AddressTextCache cache(4, kMemAddressTextCache);
  cache.Insert(7, "first");
  cache.Insert(7, "second");
  EXPECT_STREQ(cache.Find(7)->text, "first");

  const std::string longText(3000, 'x');
  cache.Insert(8, longText.c_str());
  // 3000 characters are cut to 1023.
  EXPECT_EQ(std::string(cache.Find(8)->text), std::string(1023, 'x'));
  EXPECT_EQ(cache.Find(9), nullptr);
}

}  // namespace
