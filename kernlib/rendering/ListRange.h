#pragma once

#include <cstdint>

namespace kernlib {

// The engine's unit of work over per-list arrays: `count` elements of list
// `list` from `firstElement`, paired with entries of a flat array from
// `firstEntry`.
struct ListRange {
  int32_t list;
  int32_t firstElement;
  int32_t firstEntry;
  int32_t count;
};
static_assert(sizeof(ListRange) == 16, "engine layout");

}  // namespace kernlib
