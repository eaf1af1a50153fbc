/*
 * Turns the processor's CPUID and XGETBV answers into a feature mask, and the mask into a level
 * from 0 to 6. ComputeCpuFeatureMask sees the processor only through its probe; DetectCpuFeatures
 * passes in the real instructions and keeps the mask for later calls.
 */
#include "kernlib/runtime/frame/CpuFeatures.h"

namespace kernlib {
namespace {

CpuidResult ExecuteCpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidResult result;
  asm volatile("cpuid"
               : "=a"(result.eax), "=b"(result.ebx), "=c"(result.ecx), "=d"(result.edx)
               : "a"(leaf), "c"(subleaf));
  return result;
}

uint64_t ExecuteXgetbv(uint32_t index) {
  uint32_t low, high;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
  return (static_cast<uint64_t>(high) << 32) | low;
}

bool Bit(uint32_t word, int bit) { return (word >> bit) & 1u; }

// A separate flag is needed because 0 is a valid mask. Static storage starts it at 0, meaning not
// yet examined.
struct CpuFeatureState {
  uint32_t mask;
  uint32_t detected;
};
CpuFeatureState gCpuFeatures;

struct LevelRule {
  int32_t level;
  uint32_t required;
};
// Must stay ordered from highest to lowest, as the first match wins. 0xC7B4 holds all nine feature
// bits; without FMA, a processor that has the rest falls to level 5.
constexpr LevelRule kLevelRules[] = {
    {6, 0xC7B4}, {5, 0x3B4}, {4, 0x1B4}, {3, 0xB0}, {2, 0x30}, {1, cpu_feature::kSse2},
};

}  // namespace

uint32_t ComputeCpuFeatureMask(const CpuProbe& probe) {
  const uint32_t highestLeaf = probe.cpuid(0, 0).eax;
  if (highestLeaf == 0) return 0;

  const CpuidResult leaf1 = probe.cpuid(1, 0);
  uint32_t mask = 0;
  if (Bit(leaf1.ecx, 23)) mask |= cpu_feature::kPopcnt;
  if (Bit(leaf1.edx, 26)) mask |= cpu_feature::kSse2;
  if (Bit(leaf1.ecx, 0)) mask |= cpu_feature::kSse3;
  if (Bit(leaf1.ecx, 19)) mask |= cpu_feature::kSse41;
  if (Bit(leaf1.ecx, 20)) mask |= cpu_feature::kSse42;
  if (Bit(leaf1.ecx, 12)) mask |= cpu_feature::kFma;
  if (Bit(leaf1.ecx, 29)) mask |= cpu_feature::kF16c;

  // AVX counts only when the operating system saves the YMM state: OSXSAVE
  // says XGETBV may be executed, and XCR0 must enable the SSE and AVX state.
  if (Bit(leaf1.ecx, 27) && Bit(leaf1.ecx, 28)) {
    const uint64_t xcr0 = probe.xgetbv(0);
    if ((xcr0 & 0x6) == 0x6) mask |= cpu_feature::kAvx;
  }
  // AVX2 depends on the AVX bit, and so on the saved YMM state. FMA and F16C are taken from CPUID
  // alone, but level 6 requires AVX as well.
  if (highestLeaf >= 7 && (mask & cpu_feature::kAvx) != 0) {
    if (Bit(probe.cpuid(7, 0).ebx, 5)) mask |= cpu_feature::kAvx2;
  }
  return mask;
}

int32_t CpuLevelFromMask(uint32_t mask) {
  for (const LevelRule& rule : kLevelRules) {
    if ((mask & rule.required) == rule.required) return rule.level;
  }
  return 0;
}

uint32_t DetectCpuFeatures() {
  if (gCpuFeatures.detected == 0) {
    gCpuFeatures.mask = ComputeCpuFeatureMask(CpuProbe{&ExecuteCpuid, &ExecuteXgetbv});
    gCpuFeatures.detected = 1;
  }
  return gCpuFeatures.mask;
}

int32_t GetCpuLevel() { return CpuLevelFromMask(DetectCpuFeatures()); }

}  // namespace kernlib
