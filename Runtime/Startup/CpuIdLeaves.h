#pragma once

#include <cstdint>

struct CpuIdLeaf {
  uint32_t eax, ebx, ecx, edx;
};

// CPUID leaves 0, 1, 7 (sub-leaf 0) and 0x80000001, read once per process.
struct CpuIdLeaves {
  CpuIdLeaf leaf0;
  CpuIdLeaf leaf1;
  CpuIdLeaf leaf7;
  CpuIdLeaf extendedLeaf1;
};

const CpuIdLeaves& GetCpuIdLeaves();

// MONITORX/MWAITX: leaf 0x80000001, ECX bit 29.
bool CpuHasMonitorX();
