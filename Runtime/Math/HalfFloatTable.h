#pragma once

#include <cstdint>

// Float-to-half conversion by biased float exponent. The bases are twice and
// the shifts one less than in the usual tables, which keeps one more bit for
// rounding.
struct HalfFloatTableEntry {
  uint16_t base;
  uint8_t shift;
};

// The 256 entries, filled by the start-up node.
const HalfFloatTableEntry* GetHalfFloatTable();

void BuildHalfFloatTables(void* userData);
