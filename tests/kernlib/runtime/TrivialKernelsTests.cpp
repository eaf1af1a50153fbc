/*
 * Runs the two smallest kernels once: the returned constant is compared directly, and the job gets
 * a buffer prefilled with a pattern, so that a changed byte, a logged allocation or an abort would
 * show.
 */
#include <cstring>

#include "kernlib/runtime/TrivialKernels.h"
#include "tests/kernlib/KernelTest.h"

KERNLIB_ISA_BEGIN
namespace {

using KERNLIB_SUITE(TrivialKernels) = KernelTest;

TEST_F(KERNLIB_SUITE(TrivialKernels), ReturnOneAnswersOne) { EXPECT_EQ(ReturnOne(), 1); }

TEST_F(KERNLIB_SUITE(TrivialKernels), NoOpJobTouchesNothing) {
  unsigned char jobData[64];
  std::memset(jobData, 0xA5, sizeof(jobData));
  korvo::test::JobRunner::RunSingle(reinterpret_cast<korvo::test::JobFunction>(&NoOpJob), jobData);
  for (unsigned char byte : jobData) EXPECT_EQ(byte, 0xA5);
  EXPECT_THAT(host.AllocationLog(), ::testing::IsEmpty());
  EXPECT_THAT(host.Aborts(), ::testing::IsEmpty());
}

}  // namespace
KERNLIB_ISA_END
