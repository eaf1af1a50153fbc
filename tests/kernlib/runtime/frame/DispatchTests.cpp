/*
 * Checks that calls through exported kernel stubs reach whatever entry the dispatch slot table
 * holds, with arguments and result intact. Each test puts a probe function into a slot and calls
 * the matching stub through an address cell defined in assembly. The fixture saves the global
 * table and restores it afterwards, as a probe left behind would answer later calls.
 */
#include "kernlib/runtime/frame/Dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kernlib {
namespace {

// The export stubs of SetupViewCulling (two floats first, float result) and
// AddBatchedDraws (nine arguments, some on the stack), whose names C++ cannot
// spell.
asm(".section .data.rel.ro,\"aw\"\n"
    ".p2align 3\n"
    "kernlib_test_float_export: .quad \"fa81cb59f1bc92c1118cab7cddccf7fe\"\n"
    "kernlib_test_nine_argument_export: .quad \"3fa60b02a61232d4394f0456bef49276\"\n"
    ".text\n");
// The symbol is an eight-byte cell holding the stub's address, filled in by relocation; the cast
// to the real signature happens at the call.
extern "C" const KernelEntry kernlib_test_float_export;
extern "C" const KernelEntry kernlib_test_nine_argument_export;

using FloatKernel = float (*)(float, float, void*, int64_t, void*, int32_t, void*, uint64_t);
using NineArgumentKernel = int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                       int64_t, int64_t);

struct SeenArguments {
  float near, far;
  void* a;
  int64_t b;
  void* c;
  int32_t d;
  void* e;
  uint64_t f;
};
SeenArguments gSeen;

float FloatProbe(float near, float far, void* a, int64_t b, void* c, int32_t d, void* e, uint64_t f) {
  gSeen = {near, far, a, b, c, d, e, f};
  // Unequal weights make a swap of the two floats show in the result.
  return near * 0.5f - far;
}

int64_t NineArgumentProbe(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
                          int64_t h, int64_t i) {
  // Distinct weights reveal swapped or lost arguments: the call below gives 987654321. The System
  // V convention passes the first six in registers and g, h and i on the stack.
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = kernlib_dispatch_slots; }
  void TearDown() override { kernlib_dispatch_slots = saved_; }
  DispatchSlotTable saved_;
};

TEST_F(Dispatch, AnExportPassesFloatsIntegersAndPointersAndTheResultUnchanged) {
  kernlib_dispatch_slots.slots[static_cast<int>(KernelSlot::SetupViewCulling)] =
      reinterpret_cast<KernelEntry>(&FloatProbe);
  int x, y, z;
  // Two floats and six integer or pointer arguments all fit in registers. The 64-bit values -5 and
  // all ones would reveal a lost upper half.
  const float result = reinterpret_cast<FloatKernel>(kernlib_test_float_export)(
      0.1f, 1000.25f, &x, -5, &y, 0x7FFFFFFF, &z, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(result, 0.1f * 0.5f - 1000.25f);
  EXPECT_EQ(gSeen.near, 0.1f);
  EXPECT_EQ(gSeen.far, 1000.25f);
  EXPECT_EQ(gSeen.a, &x);
  EXPECT_EQ(gSeen.b, -5);
  EXPECT_EQ(gSeen.c, &y);
  EXPECT_EQ(gSeen.d, 0x7FFFFFFF);
  EXPECT_EQ(gSeen.e, &z);
  EXPECT_EQ(gSeen.f, 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(Dispatch, StackArgumentsReachTheEntry) {
  kernlib_dispatch_slots.slots[static_cast<int>(KernelSlot::AddBatchedDraws)] =
      reinterpret_cast<KernelEntry>(&NineArgumentProbe);
  const auto call = reinterpret_cast<NineArgumentKernel>(kernlib_test_nine_argument_export);
  EXPECT_EQ(call(1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000),
            NineArgumentProbe(1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000));
}

}  // namespace
}  // namespace kernlib
