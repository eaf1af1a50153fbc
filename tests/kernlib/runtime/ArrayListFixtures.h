#pragma once

#include <cstdint>
#include <vector>

#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// A full list header over the test's own items (allocator 1, nothing unread).
template <typename T>
UnsafeArrayList ListOf(std::vector<T>& items) {
  return {items.data(), int32_t(items.size()), int32_t(items.size()), {1, 0}, 0};
}

// A copy of the list's items.
template <typename T>
std::vector<T> Items(const UnsafeArrayList& list) {
  const auto* items = static_cast<const T*>(list.pointer);
  return std::vector<T>(items, items + list.length);
}

KERNLIB_ISA_END
