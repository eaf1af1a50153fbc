/*
 * Checks the program's replaced global operator new and delete: they share one heap with
 * _aligned_malloc and _aligned_free, and failure gives null in the nothrow forms but ends the
 * process in the throwing one.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

bool IsAligned(const void* block, size_t alignment) { return reinterpret_cast<uintptr_t>(block) % alignment == 0; }

// Blocks of the global operator new and of the aligned heap are one kind:
// either side may free the other's.
TEST(GlobalAllocation, SharesTheAlignedHeap) {
  void* fromNew = ::operator new(24);
  EXPECT_TRUE(IsAligned(fromNew, 16));
  _aligned_free(fromNew);

  void* fromHeap = _aligned_malloc(24, 16);
  ::operator delete(fromHeap);

  // Even three bytes get 16-byte alignment.
  void* array = ::operator new[](3);
  EXPECT_TRUE(IsAligned(array, 16));
  _aligned_free(array);

  void* wide = ::operator new(100, std::align_val_t{256});
  EXPECT_TRUE(IsAligned(wide, 256));
  ::operator delete(wide, std::align_val_t{256});

  void* empty = ::operator new(0);
  EXPECT_NE(empty, nullptr);
  ::operator delete(empty);
}

TEST(GlobalAllocation, NothrowFormsGiveNull) {
  // Half of SIZE_MAX is more than a process can address, so the request fails whatever memory is
  // free.
  EXPECT_EQ(::operator new(SIZE_MAX / 2, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](SIZE_MAX / 2, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(SIZE_MAX / 2, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST(GlobalAllocationDeathTest, ThrowingFormEndsTheProcessInsteadOfReturningNull) {
  // Runs in a child process. The memset uses the block, so a null return would crash with another
  // exit code instead of passing.
  EXPECT_EXIT(
      {
        void* block = ::operator new(SIZE_MAX / 2);
        std::memset(block, 0, 1);
      },
      ::testing::ExitedWithCode(static_cast<int>(E_OUTOFMEMORY)), "");
}

}  // namespace
