/*
 * Checks the page-level functions that mimalloc obtains memory through, then checks mimalloc
 * itself running on top of them. The first tests reserve, commit, decommit and release pages
 * directly and ask VirtualQuery what the system really holds, so results do not rest on return
 * codes alone. The later ones allocate with mi_malloc and use the growth of the reservation count
 * to show that requests pass through the same functions. The rest read back settings made at
 * start-up, so they depend on process state rather than on anything a test sets up.
 */
#include "Runtime/Allocator/AllocatorDependency.h"

#include <gtest/gtest.h>
#include <mimalloc.h>
#include <windows.h>

#include <cstring>

#include "External/tundrel/TundrelErrorState.h"
#include "External/tundrel/TundrelMemory.h"

namespace {

// A failed query is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then gets a zeroed region.
MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  EXPECT_NE(VirtualQuery(address, &region, sizeof(region)), 0u);
  return region;
}

TEST(ReservePagesForAllocator, AlignedCommittedPages) {
  void* address = nullptr;
  // Both flags start as true so that the false values expected below prove the call wrote them.
  bool isLarge = true;
  bool isZero = true;
  ASSERT_EQ(ReservePagesForAllocator(65537, 64 * 1024, true, &address, &isLarge, &isZero), 0);
  ASSERT_NE(address, nullptr);
  EXPECT_FALSE(isLarge);
  EXPECT_FALSE(isZero);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % (64 * 1024), 0u);
  const MEMORY_BASIC_INFORMATION region = Query(address);
  EXPECT_EQ(region.AllocationBase, address);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READWRITE));
  // One byte past 64 KiB takes a further page: with 4096-byte pages, 65537 bytes round up to 17
  // pages, 69632 bytes.
  EXPECT_EQ(region.RegionSize, 17 * Tundrel_Memory_SystemPageSize());
  std::memset(address, 1, 65537);

  EXPECT_EQ(ReleasePagesForAllocator(address, 65537), 0);
  EXPECT_EQ(Query(address).State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(ReleasePagesForAllocator(address, 65537), static_cast<int>(kTundrelErrorInvalidAddress))
      << "a free region is not released twice";
  // A null address or a zero size counts as success with nothing to do, unlike the already
  // released region above.
  EXPECT_EQ(ReleasePagesForAllocator(nullptr, 4096), 0);
  EXPECT_EQ(ReleasePagesForAllocator(address, 0), 0);
}

TEST(ReservePagesForAllocator, ReservedPagesCommitAndDecommit) {
  void* address = nullptr;
  bool isLarge = false;
  bool isZero = false;
  ASSERT_EQ(ReservePagesForAllocator(8 * 4096, 4096, false, &address, &isLarge, &isZero), 0);
  EXPECT_EQ(Query(address).State, static_cast<DWORD>(MEM_RESERVE));
  // A nonzero last argument commits and 0 decommits. The 5000 bytes cover two 4096-byte pages, so
  // the region reported as committed ends there and the other six pages stay reserved.
  EXPECT_EQ(SetPagesState(address, 5000, 4), 0);
  MEMORY_BASIC_INFORMATION region = Query(address);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(region.RegionSize, 2 * Tundrel_Memory_SystemPageSize()) << "sizes are whole pages";
  EXPECT_EQ(SetPagesState(address, 5000, 0), 0);
  EXPECT_EQ(Query(address).State, static_cast<DWORD>(MEM_RESERVE));
  EXPECT_EQ(ReleasePagesForAllocator(address, 8 * 4096), 0);
}

TEST(ReservePagesForAllocator, RefusedAlignmentGivesItsCodeAndNoAddress) {
  // Starts non-null so that the null check below proves a refused call clears the address. The
  // alignment asked for, 12288, is not a power of two.
  void* address = reinterpret_cast<void*>(1);
  bool isLarge = false;
  bool isZero = false;
  EXPECT_EQ(ReservePagesForAllocator(4096, 3 * 4096, true, &address, &isLarge, &isZero),
            static_cast<int>(kTundrelErrorInvalidAlignment));
  EXPECT_EQ(address, nullptr);
}

// One reservation as VirtualQuery sees it: every region of the allocation
// that holds the address.
struct Reservation {
  const char* base = nullptr;
  size_t size = 0;
  size_t committed = 0;
};

Reservation ReservationOf(const void* address) {
  Reservation reservation;
  reservation.base = static_cast<const char*>(Query(address).AllocationBase);
  // VirtualQuery reports one run of pages with equal state and protection at a time, so a partly
  // committed reservation takes several steps. The walk ends at the first run that belongs to
  // another allocation, or where the query fails; the address passed in must therefore lie in a
  // live reservation.
  for (;;) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reservation.base + reservation.size, &region, sizeof(region)) == 0 ||
        region.AllocationBase != reservation.base) {
      return reservation;
    }
    reservation.size += region.RegionSize;
    if (region.State == MEM_COMMIT) reservation.committed += region.RegionSize;
  }
}

// Every page of the block is committed read-write.
void ExpectCommitted(const char* block, size_t size) {
  for (const char* at = block; at < block + size;) {
    const MEMORY_BASIC_INFORMATION region = Query(at);
    // ASSERT leaves only this helper, not the calling test, and stops the walk at the first
    // uncommitted page.
    ASSERT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT)) << static_cast<const void*>(at);
    EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READWRITE));
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
}

// A block from an arena (1 MiB) and one beyond every arena block (300 MiB,
// straight from the operating system) both come from reservations of the
// glue. The first mimalloc allocation of the process, so the first arena is
// reserved here.
TEST(AllocatorDependency, ServesFromPagesItReservedThroughTheGlue) {
  constexpr size_t kMiB = size_t{1} << 20;
  const uint64_t before = AllocatorReservationCount();
  char* arenaBlock = static_cast<char*>(mi_malloc(kMiB));
  ASSERT_NE(arenaBlock, nullptr);
  const uint64_t afterArena = AllocatorReservationCount();
  EXPECT_GT(afterArena, before);
  ExpectCommitted(arenaBlock, kMiB);
  std::memset(arenaBlock, 0x33, kMiB);
  const Reservation arena = ReservationOf(arenaBlock);
#if MI_MALLOC_VERSION >= 300
  // arena_reserve: 256 MiB, plus at most one 64 KiB slice of alignment
  // padding; arena_eager_commit 0: committed only as used.
  EXPECT_GE(arena.size, 256 * kMiB);
  EXPECT_LE(arena.size, 256 * kMiB + 64 * 1024);
  EXPECT_LT(arena.committed, 16 * kMiB);
#endif

  char* hugeBlock = static_cast<char*>(mi_malloc(300 * kMiB));
  ASSERT_NE(hugeBlock, nullptr);
  EXPECT_GT(AllocatorReservationCount(), afterArena);
  const Reservation huge = ReservationOf(hugeBlock);
  EXPECT_NE(huge.base, arena.base);
  // The block may start some way into its reservation, so the ends are compared rather than the
  // sizes.
  EXPECT_GE(huge.base + huge.size, hugeBlock + 300 * kMiB);
  ExpectCommitted(hugeBlock, 300 * kMiB);
  hugeBlock[0] = 1;
  hugeBlock[300 * kMiB - 1] = 1;

  mi_free(hugeBlock);
  // Looks at the base saved before the free, because the whole reservation must be gone, not just
  // the pages of the block.
  EXPECT_EQ(Query(huge.base).State, static_cast<DWORD>(MEM_FREE)) << "released through the glue";
  mi_free(arenaBlock);
}

#if MI_MALLOC_VERSION >= 300
TEST(AllocatorDependency, HoldsTheMemoryConfigurationOfTheStartUp) {
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  AllocatorOsMemoryConfig config{};
  ReadAllocatorDependencyMemoryConfig(&config);
  EXPECT_EQ(config.pageSize, system.dwPageSize);
  // The granularity expected here is the page size, not the system's dwAllocationGranularity,
  // which is 64 KiB on Windows.
  EXPECT_EQ(config.allocationGranularity, system.dwPageSize);
  EXPECT_EQ(config.largePageSize, 0u);
  EXPECT_FALSE(config.hasOvercommit);
  EXPECT_FALSE(config.hasPartialFree);
  EXPECT_TRUE(config.hasVirtualReserve);
}
#endif

// What the program's start-up gives mimalloc. ctest runs this once more with
// every option's environment variable set to another value
// (allocator_options.environment_ignored).
struct GivenOption {
  mi_option_t option;
  long value;
  const char* name;
};
#if MI_MALLOC_VERSION >= 300
// mimalloc counts arena_reserve in KiB: 0x40000 is 262144 KiB, the 256 MiB that the arena size
// check above relies on.
constexpr GivenOption kGivenOptions[] = {
    {mi_option_arena_eager_commit, 0, "arena_eager_commit"},
    {mi_option_allow_large_os_pages, 0, "allow_large_os_pages"},
    {mi_option_page_full_retain, 0, "page_full_retain"},
    {mi_option_arena_reserve, 0x40000, "arena_reserve"},
    {mi_option_purge_delay, 100, "purge_delay"},
};
#else
constexpr GivenOption kGivenOptions[] = {
    {mi_option_large_os_pages, 0, "large_os_pages"},
    {mi_option_decommit_delay, 100, "decommit_delay"},
};
#endif

TEST(AllocatorDependency, OptionsAreSetAtStartUp) {
  for (const GivenOption& given : kGivenOptions) EXPECT_EQ(mi_option_get(given.option), given.value) << given.name;
}

// The variables do reach mimalloc: an option the start-up leaves alone takes
// its variable's value.
TEST(AllocatorDependency, EnvironmentReachesOptionsNotGiven) {
  // With no buffer the call returns the size needed, including the terminator, so 0 means the
  // variable is not set.
  if (GetEnvironmentVariableA("MIMALLOC_MAX_WARNINGS", nullptr, 0) == 0) GTEST_SKIP() << "run without the variables";
  EXPECT_EQ(mi_option_get(mi_option_max_warnings), 17);
}

// The codes are errno values of the Microsoft C runtime, where EOVERFLOW is 132; 75, its number on
// Linux, is not recognised and gets the general text.
TEST(AllocatorDependency, ErrorTexts) {
  EXPECT_STREQ(AllocatorErrorText(11), "Double free was detected");
  EXPECT_STREQ(AllocatorErrorText(12), "Not enough memory available to satisfy the request.");
  EXPECT_STREQ(AllocatorErrorText(14), "Corrupted free list or meta-data was detected");
  EXPECT_STREQ(AllocatorErrorText(22), "Trying to free or re-allocate an invalid pointer.");
  EXPECT_STREQ(AllocatorErrorText(132), "Too large a request. The count and size parameters are too large.");
  EXPECT_STREQ(AllocatorErrorText(75), "Internal error");
}

}  // namespace

