/*
 * Tests the page functions that serve the allocator, then mimalloc running on top of them. Query
 * asks the system for the state of an address, so reserve, commit, decommit and release are
 * checked against the real address space and not just by return codes. The later tests confirm
 * that mi_malloc draws on these functions, that its options are set, and which text belongs to
 * which error code.
 */
#include "Runtime/Allocator/AllocatorDependency.h"

#include <gtest/gtest.h>
#include <mimalloc.h>
#include <windows.h>

#include <cstring>

#include "External/tundrel/TundrelErrorState.h"
#include "External/tundrel/TundrelMemory.h"

namespace {

// If the query fails, the expectation is reported and a zeroed region comes back.
MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  EXPECT_NE(VirtualQuery(address, &region, sizeof(region)), 0u);
  return region;
}

TEST(ReservePagesForAllocator, AlignedCommittedPages) {
  void* address = nullptr;
  // Both flags start true so that the false values below must have been written by the call.
  bool isLarge = true;
  bool isZero = true;
  ASSERT_EQ(ReservePagesForAllocator(65537, 64 * 1024, true, &address, &isLarge, &isZero), 0);
  ASSERT_NE(address, nullptr);
  EXPECT_FALSE(isLarge);
  EXPECT_FALSE(isZero);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % (64 * 1024), 0u);
  const MEMORY_BASIC_INFORMATION region = Query(address);
  // The aligned address must also be the start of its own allocation, since Windows releases a
  // region only by its base.
  EXPECT_EQ(region.AllocationBase, address);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READWRITE));
  // 65537 bytes are one more than sixteen 4096-byte pages, so a seventeenth is committed. The
  // memset below reaches into it.
  EXPECT_EQ(region.RegionSize, 17 * Tundrel_Memory_SystemPageSize());
  std::memset(address, 1, 65537);

  EXPECT_EQ(ReleasePagesForAllocator(address, 65537), 0);
  EXPECT_EQ(Query(address).State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(ReleasePagesForAllocator(address, 65537), static_cast<int>(kTundrelErrorInvalidAddress))
      << "a free region is not released twice";
  EXPECT_EQ(ReleasePagesForAllocator(nullptr, 4096), 0);
  // A size of zero succeeds even for an address that has just been refused, so it is handled
  // before the address is looked at.
  EXPECT_EQ(ReleasePagesForAllocator(address, 0), 0);
}

TEST(ReservePagesForAllocator, ReservedPagesCommitAndDecommit) {
  void* address = nullptr;
  bool isLarge = false;
  bool isZero = false;
  ASSERT_EQ(ReservePagesForAllocator(8 * 4096, 4096, false, &address, &isLarge, &isZero), 0);
  // With false as the third argument the range is only reserved and has to be committed before
  // use.
  EXPECT_EQ(Query(address).State, static_cast<DWORD>(MEM_RESERVE));
  EXPECT_EQ(SetPagesState(address, 5000, 4), 0);
  MEMORY_BASIC_INFORMATION region = Query(address);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  // 5000 bytes round up to two pages. The region ends there, which shows that the other six are
  // still only reserved.
  EXPECT_EQ(region.RegionSize, 2 * Tundrel_Memory_SystemPageSize()) << "sizes are whole pages";
  EXPECT_EQ(SetPagesState(address, 5000, 0), 0);
  // Decommitting gives up the memory but keeps the address range.
  EXPECT_EQ(Query(address).State, static_cast<DWORD>(MEM_RESERVE));
  EXPECT_EQ(ReleasePagesForAllocator(address, 8 * 4096), 0);
}

TEST(ReservePagesForAllocator, RefusedAlignmentGivesItsCodeAndNoAddress) {
  // Starts non-null so that the null below proves the failing call cleared it. An alignment of
  // 12288 is refused, not being a power of two.
  void* address = reinterpret_cast<void*>(1);
  bool isLarge = false;
  bool isZero = false;
  EXPECT_EQ(ReservePagesForAllocator(4096, 3 * 4096, true, &address, &isLarge, &isZero),
            static_cast<int>(kTundrelErrorInvalidAlignment));
  EXPECT_EQ(address, nullptr);
}

TEST(AllocatorDependency, ServesFromPagesItReservedThroughTheGlue) {
  // Read before the allocation, because the test looks for a rise in the count and not for a fixed
  // value.
  const uint64_t before = AllocatorReservationCount();
  void* block = mi_malloc(1 << 20);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x33, 1 << 20);
  EXPECT_GT(AllocatorReservationCount(), before);
  EXPECT_EQ(Query(block).State, static_cast<DWORD>(MEM_COMMIT));
  mi_free(block);
}

// Nothing is set here, so the values must already be in force when the tests run.
TEST(AllocatorDependency, OptionsAreSetAtStartUp) {
  EXPECT_EQ(mi_option_get(mi_option_large_os_pages), 0);
  EXPECT_EQ(mi_option_get(mi_option_decommit_delay), 100);
}

TEST(AllocatorDependency, ErrorTexts) {
  EXPECT_STREQ(AllocatorErrorText(11), "Double free was detected");
  EXPECT_STREQ(AllocatorErrorText(12), "Not enough memory available to satisfy the request.");
  EXPECT_STREQ(AllocatorErrorText(14), "Corrupted free list or meta-data was detected");
  EXPECT_STREQ(AllocatorErrorText(22), "Trying to free or re-allocate an invalid pointer.");
  EXPECT_STREQ(AllocatorErrorText(132), "Too large a request. The count and size parameters are too large.");
  EXPECT_STREQ(AllocatorErrorText(75), "Internal error");
}

}  // namespace
