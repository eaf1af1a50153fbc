#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// A job that appends its matches to an output list that job threads share,
// given lists the engine sized too short (or left longer than their
// capacity): the length stops at the capacity and nothing is written past
// it. `run(list, threads)` runs the job on the list; on one thread its
// matches arrive in the order of `matches`.
template <typename Item, typename Run>
void ExpectAppendsStopAtTheCapacity(const std::vector<Item>& matches, Run run) {
  const int32_t all = int32_t(matches.size());
  struct Case {
    int32_t capacity;
    int32_t length;
  };
  const Case cases[] = {{all, 0}, {all - 1, 0}, {all / 2, 5}, {0, 0}, {4, 9}};
  for (const Case& c : cases) {
    for (const int32_t threads : {1, 15}) {
      SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", length " << c.length << ", " << threads
                                      << " threads");
      std::vector<Item> buffer(size_t(c.capacity));
      UnsafeArrayList list = {buffer.data(), c.length, c.capacity, {1, 0}, 0};
      run(&list, threads);
      const int32_t wanted = c.length >= c.capacity ? c.length : std::min(c.capacity, c.length + all);
      ASSERT_EQ(list.length, wanted);
      if (c.length >= c.capacity) continue;
      const std::vector<Item> written(buffer.begin() + c.length, buffer.begin() + wanted);
      if (threads == 1) {
        EXPECT_EQ(written, std::vector<Item>(matches.begin(), matches.begin() + (wanted - c.length)));
      } else {
        const std::set<Item> distinct(written.begin(), written.end());
        EXPECT_EQ(distinct.size(), written.size());
        for (const Item& item : written) EXPECT_NE(std::find(matches.begin(), matches.end(), item), matches.end());
      }
    }
  }
}

KERNLIB_ISA_END
