/*
 * Feeds made-up CPUID and XCR0 words to the feature detection and compares the resulting mask,
 * level and kernel set with a table of cases. Two fake functions stand in for the CPUID and XGETBV
 * instructions. They take the current case from one global and note there what was read, so the
 * tests can also check that nothing is read needlessly.
 */
#include "kernlib/runtime/frame/CpuFeatures.h"

#include <gtest/gtest.h>

#include "kernlib/runtime/frame/Dispatch.h"

namespace kernlib {
namespace {

// Leaf 1 ECX/EDX and leaf 7 EBX bits.
constexpr uint32_t kSse3 = 1u << 0, kFma = 1u << 12, kSse41 = 1u << 19, kSse42 = 1u << 20,
                   kPopcnt = 1u << 23, kOsxsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29,
                   kSsse3 = 1u << 9;
constexpr uint32_t kSse2Edx = 1u << 26;
constexpr uint32_t kAvx2Ebx = 1u << 5;

// SSSE3 is not among these bits: neither the mask nor the level depends on it.
constexpr uint32_t kLevel4Ecx = kSse3 | kSse41 | kSse42 | kPopcnt;
constexpr uint32_t kAllEcx = kLevel4Ecx | kOsxsave | kAvx | kFma | kF16c;

struct CpuWords {
  uint32_t highestLeaf;
  uint32_t leaf1Ecx;
  uint32_t leaf1Edx;
  uint32_t leaf7Ebx;
  // Bit 1 is the SSE state and bit 2 the AVX state; 6 has both, which AVX needs.
  uint64_t xcr0;
};

struct FakeProcessor {
  CpuWords words;
  bool leaf1Read, leaf7Read, xgetbvRead;
};
FakeProcessor gFake;

CpuidResult FakeCpuid(uint32_t leaf, uint32_t subleaf) {
  // CPUID gives unrelated data for a leaf above the highest one, so asking for such a leaf is a
  // failure.
  EXPECT_LE(leaf, gFake.words.highestLeaf) << "leaf " << leaf << " does not exist";
  EXPECT_EQ(subleaf, 0u);
  if (leaf == 0) return {gFake.words.highestLeaf, 0x756E6547, 0x6C65746E, 0x49656E69};
  if (leaf == 1) {
    gFake.leaf1Read = true;
    return {0, 0, gFake.words.leaf1Ecx, gFake.words.leaf1Edx};
  }
  if (leaf == 7) {
    gFake.leaf7Read = true;
    return {0, gFake.words.leaf7Ebx, 0, 0};
  }
  return {0, 0, 0, 0};
}

uint64_t FakeXgetbv(uint32_t index) {
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(gFake.words.leaf1Ecx & kOsxsave) << "XGETBV faults without OSXSAVE";
  gFake.xgetbvRead = true;
  return gFake.words.xcr0;
}

struct LevelCase {
  const char* what;
  CpuWords words;
  uint32_t mask;
  int32_t level;
};

// Masks add up bit by bit: SSE2 is 0x10, SSE3 0x20 and SSE4.1 0x80, together 0xB0. A level needs
// the steps below it, so SSE4.2 without SSE4.1 sets its bit but stays at level 2. Without usable
// AVX the AVX and AVX2 bits drop out while FMA and F16C stay: 0xC7B4 becomes 0xC1B4.
const LevelCase kCases[] = {
    {"only leaf 0", {0, kAllEcx, kSse2Edx, kAvx2Ebx, 7}, 0, 0},
    {"no features", {7, 0, 0, 0, 0}, 0, 0},
    {"SSE2", {1, 0, kSse2Edx, 0, 0}, 0x10, 1},
    {"SSE2 and SSSE3 only", {1, kSsse3, kSse2Edx, 0, 0}, 0x10, 1},
    {"SSE3", {1, kSse3, kSse2Edx, 0, 0}, 0x30, 2},
    {"SSE4.1", {1, kSse3 | kSse41, kSse2Edx, 0, 0}, 0xB0, 3},
    {"SSE4.2 and POPCNT without SSE4.1", {1, kSse3 | kSse42 | kPopcnt, kSse2Edx, 0, 0}, 0x134, 2},
    {"SSE4.2 and POPCNT", {1, kLevel4Ecx, kSse2Edx, 0, 0}, 0x1B4, 4},
    {"AVX", {1, kLevel4Ecx | kOsxsave | kAvx, kSse2Edx, 0, 6}, 0x3B4, 5},
    {"AVX2 with FMA and F16C", {7, kAllEcx, kSse2Edx, kAvx2Ebx, 6}, 0xC7B4, 6},
    {"AVX2 without FMA", {7, kAllEcx & ~kFma, kSse2Edx, kAvx2Ebx, 6}, 0x87B4, 5},
    {"AVX2 without F16C", {7, kAllEcx & ~kF16c, kSse2Edx, kAvx2Ebx, 6}, 0x47B4, 5},
    {"AVX without OSXSAVE", {7, kAllEcx & ~kOsxsave, kSse2Edx, kAvx2Ebx, 6}, 0xC1B4, 4},
    {"XCR0 without the AVX state", {7, kAllEcx, kSse2Edx, kAvx2Ebx, 0x3}, 0xC1B4, 4},
    {"XCR0 without the SSE state", {7, kAllEcx, kSse2Edx, kAvx2Ebx, 0x5}, 0xC1B4, 4},
    {"AVX2 bit without AVX", {7, kAllEcx & ~kAvx, kSse2Edx, kAvx2Ebx, 6}, 0xC1B4, 4},
    {"highest leaf 6", {6, kAllEcx, kSse2Edx, kAvx2Ebx, 6}, 0xC3B4, 5},
    {"everything but SSE2", {7, kAllEcx, 0, kAvx2Ebx, 6}, 0xC7A4, 0},
};

TEST(CpuFeatures, MaskAndLevelFollowTheFeatureWords) {
  for (const LevelCase& c : kCases) {
    SCOPED_TRACE(c.what);
    gFake = FakeProcessor{c.words, false, false, false};
    const uint32_t mask = ComputeCpuFeatureMask(CpuProbe{&FakeCpuid, &FakeXgetbv});
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(CpuLevelFromMask(mask), c.level);
    EXPECT_EQ(&SelectKernelSet(c.level), c.level == 6 ? &avx2::kKernelSet : &sse2::kKernelSet);
    EXPECT_EQ(gFake.leaf1Read, c.words.highestLeaf > 0);
    // Leaf 7 is read just when AVX has been found usable, which in turn takes XGETBV and therefore
    // both OSXSAVE and AVX in leaf 1.
    EXPECT_EQ(gFake.leaf7Read, c.words.highestLeaf >= 7 && (mask & cpu_feature::kAvx) != 0);
    const bool osxsaveAndAvx = (c.words.leaf1Ecx & (kOsxsave | kAvx)) == (kOsxsave | kAvx);
    EXPECT_EQ(gFake.xgetbvRead, c.words.highestLeaf > 0 && osxsaveAndAvx);
  }
}

TEST(CpuFeatures, OnlyLevelsSixAndSevenUseTheAvx2Set) {
  // Runs past both ends of the range; level 7 does not occur in the cases above.
  for (int32_t level = -2; level <= 9; ++level) {
    EXPECT_EQ(UsesAvx2Set(level), level == 6 || level == 7) << "level " << level;
  }
}

TEST(CpuFeatures, DetectionOfThisProcessorIsStable) {
  const uint32_t mask = DetectCpuFeatures();
  EXPECT_EQ(DetectCpuFeatures(), mask);
  EXPECT_TRUE(mask & cpu_feature::kSse2) << "every x86-64 processor has SSE2";
  EXPECT_EQ(GetCpuLevel(), CpuLevelFromMask(mask));
}

}  // namespace
}  // namespace kernlib
