#pragma once

#include <cstdint>

namespace kernlib {

// Bits of the processor feature mask that the level rule reads.
namespace cpu_feature {
constexpr uint32_t kPopcnt = 1u << 2;
constexpr uint32_t kSse2 = 1u << 4;
constexpr uint32_t kSse3 = 1u << 5;
constexpr uint32_t kSse41 = 1u << 7;
constexpr uint32_t kSse42 = 1u << 8;
constexpr uint32_t kAvx = 1u << 9;
constexpr uint32_t kAvx2 = 1u << 10;
constexpr uint32_t kFma = 1u << 14;
constexpr uint32_t kF16c = 1u << 15;
}  // namespace cpu_feature

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

// Where the feature words come from: the processor, or a test's table.
struct CpuProbe {
  CpuidResult (*cpuid)(uint32_t leaf, uint32_t subleaf);
  uint64_t (*xgetbv)(uint32_t index);
};

// The feature mask of the probed processor. XGETBV is executed only when
// CPUID says the operating system enabled it, leaf 7 only when it exists.
uint32_t ComputeCpuFeatureMask(const CpuProbe& probe);

// 0 to 6: the first level whose required bits are all in the mask.
int32_t CpuLevelFromMask(uint32_t mask);

// The mask of this processor, examined on the first call only.
uint32_t DetectCpuFeatures();
int32_t GetCpuLevel();

}  // namespace kernlib
