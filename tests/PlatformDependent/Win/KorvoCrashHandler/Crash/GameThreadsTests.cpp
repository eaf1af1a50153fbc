#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PickThreadsToWalk, TheCrashingThreadIsAlwaysAmongThoseKept) {
  const std::vector<uint32_t> ids = {11, 12, 13, 14, 15};
  struct Case {
    const char* name;
    uint32_t crashing;
    size_t limit;
    std::vector<size_t> picked;
  };
  const Case cases[] = {
      {"room for all", 15, 10, {0, 1, 2, 3, 4}},
      {"room for exactly all", 15, 5, {0, 1, 2, 3, 4}},
      {"crashing among the first", 12, 3, {0, 1, 2}},
      {"crashing in the last place", 13, 3, {0, 1, 2}},
      {"crashing later takes the last place", 15, 3, {0, 1, 4}},
      {"room for one", 14, 1, {3}},
      {"no crashing thread in the list", 99, 3, {0, 1, 2}},
      {"no room", 15, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickThreadsToWalk(ids, c.crashing, c.limit), c.picked) << c.name;
  }
  EXPECT_TRUE(PickThreadsToWalk({}, 15, 3).empty());
}

}  // namespace
