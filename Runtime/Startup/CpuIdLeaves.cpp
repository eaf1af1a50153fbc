/*
 * Queries the processor's CPUID leaves once, on the first call, and answers feature tests from the
 * cached words.
 */
#include "Runtime/Startup/CpuIdLeaves.h"

#include <intrin.h>

namespace {

CpuIdLeaf ReadLeaf(int leaf) {
  int words[4];
  __cpuidex(words, leaf, 0);
  return {static_cast<uint32_t>(words[0]), static_cast<uint32_t>(words[1]), static_cast<uint32_t>(words[2]),
          static_cast<uint32_t>(words[3])};
}

}  // namespace

const CpuIdLeaves& GetCpuIdLeaves() {
  // The function-local static is filled by one thread while concurrent first callers wait for it.
  static const CpuIdLeaves leaves = {ReadLeaf(0), ReadLeaf(1), ReadLeaf(7), ReadLeaf(static_cast<int>(0x80000001u))};
  return leaves;
}

bool CpuHasMonitorX() { return (GetCpuIdLeaves().extendedLeaf1.ecx >> 29) & 1; }
