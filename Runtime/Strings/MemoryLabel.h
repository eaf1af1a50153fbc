#pragma once

#include <cstdint>

// The allocation category an engine string or array carries. Allocation
// ignores it; it travels with the object so memory can be attributed.
struct MemoryLabel {
  uint16_t value;

  friend constexpr bool operator==(MemoryLabel a, MemoryLabel b) { return a.value == b.value; }
  friend constexpr bool operator!=(MemoryLabel a, MemoryLabel b) { return a.value != b.value; }
};

inline constexpr MemoryLabel kMemGeneral{1};
inline constexpr MemoryLabel kMemFileSystem{62};
inline constexpr MemoryLabel kMemCString{75};
inline constexpr MemoryLabel kMemAddressTextCache{78};
