/*
 * Fills a 256-entry table, indexed by biased float exponent, through a node registered during
 * static initialisation.
 */
#include "Runtime/Math/HalfFloatTable.h"

#include "Runtime/Startup/InitCleanupNode.h"

namespace {

HalfFloatTableEntry gHalfFloatTable[256];

InitCleanupNode gHalfFloatTableNode{0, nullptr, BuildHalfFloatTables, nullptr};
InitCleanupRegistration gHalfFloatTableRegistration(gHalfFloatTableNode);

HalfFloatTableEntry EntryForExponent(int32_t e) {
  if (e < -25) return {0, 24};
  // Half subnormals: e = -15 gives base 1024 and shift 13, e = -25 gives base 1 and shift 23.
  if (e <= -15) return {static_cast<uint16_t>(1024 >> (-15 - e)), static_cast<uint8_t>(-2 - e)};
  if (e <= 15) return {static_cast<uint16_t>((e + 15) * 0x800), 12};
  if (e <= 127) return {0xF800, 24};
  return {0xF800, 12};
}

}  // namespace

const HalfFloatTableEntry* GetHalfFloatTable() { return gHalfFloatTable; }

void BuildHalfFloatTables(void*) {
  for (int32_t biased = 0; biased < 256; ++biased) gHalfFloatTable[biased] = EntryForExponent(biased - 127);
}
