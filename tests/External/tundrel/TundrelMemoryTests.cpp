/*
 * Checks page allocation, page-state changes and the error records they leave, against real
 * Windows memory. The first tests call the protection table, the range validation and the
 * Windows-error mapping directly; the later ones allocate pages, inspect them with VirtualQuery
 * and release them with VirtualFree. An error state keeps its first error across calls, so table
 * tests create a fresh one for each row.
 */
#include "External/tundrel/TundrelMemory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t PageSize() { return Tundrel_Memory_SystemPageSize(); }

// EXPECT rather than ASSERT, because ASSERT needs a function returning void. If the query fails,
// the caller gets a zeroed region and its own checks fail too.
MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  EXPECT_NE(VirtualQuery(address, &region, sizeof(region)), 0u);
  return region;
}

TEST(TundrelPageState, ProtectionTable) {
  // States 0 and 1 share one protection. The values 3 and 5, next to valid states, and the largest
  // 32-bit value must give 0, which is no PAGE_ constant.
  const struct {
    uint32_t state;
    uint32_t protection;
  } rows[] = {{0, PAGE_NOACCESS},         {1, PAGE_NOACCESS},          {2, PAGE_READONLY}, {4, PAGE_READWRITE},
              {18, PAGE_EXECUTE_READ},    {20, PAGE_EXECUTE_READWRITE}, {3, 0},            {5, 0},
              {0xFFFFFFFF, 0}};
  for (const auto& row : rows) EXPECT_EQ(PageStateToNativeState(row.state, 0), row.protection) << row.state;
}

// One call of the range validation and the record it must leave. The line tells apart checks that
// share a code: a bad alignment is recorded at 35, an overflowing alignment at 41.
struct ErrorRow {
  const char* name;
  uint64_t pageSize;  // 0: the system page size
  uint64_t count;
  uint64_t alignment;
  uint32_t code;
  int32_t line;
};

TEST(TundrelValidatePageRange, FirstFailedCheckIsRecorded) {
  // Each failing row passes the checks before its own, which pins their order. With 4096-byte
  // pages, kMax / 4096 + 1 is 2^52 pages, or 2^64 bytes, one more than 64 bits hold. In the last
  // row 2^40 pages still fit, but 2^40 times 2^32 is 2^72.
  const ErrorRow rows[] = {
      {"valid", 0, 16, 4, 0, 0},
      {"count 0 hides every other fault", 12345, 0, 3, kTundrelErrorInvalidPageCount, 18},
      {"page size the system does not offer", 12345, 1, 1, kTundrelErrorInvalidPageSize, 32},
      {"alignment 0", 0, 1, 0, kTundrelErrorInvalidAlignment, 35},
      {"alignment not a power of two", 0, 1, 3, kTundrelErrorInvalidAlignment, 35},
      {"page size times count overflows", 0, kMax / 4096 + 1, 1, kTundrelErrorOutOfMemory, 39},
      {"alignment times count overflows", 0, uint64_t{1} << 40, uint64_t{1} << 32, kTundrelErrorInvalidAlignment,
       41},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t systemPageSize = PageSize();
    TundrelErrorState error;
    Tundrel_ErrorState_Validate_PageRange(row.pageSize ? row.pageSize : systemPageSize, row.count, row.alignment,
                                          &systemPageSize, 1, &error);
    EXPECT_EQ(error.errorCode, row.code);
    EXPECT_EQ(error.line, row.line);
    if (row.code != 0) {
      EXPECT_STREQ(error.functionName, "Tundrel_ErrorState_Validate_PageRange");
      EXPECT_STREQ(error.sourceFile, "External/tundrel/tundrel/Source/CProxy/Tundrel_Memory_CProxy");
    }
  }
}

TEST(TundrelRaiseVirtualMemoryError, WindowsErrorsMapToCodes) {
  // The page state matters as well as the Windows error: ERROR_INVALID_PARAMETER means a bad page
  // state for the executable states 18 and 20, but an unknown error for state 4.
  const struct {
    uint32_t state;
    uint32_t windowsError;
    uint32_t code;
    int32_t line;
  } rows[] = {
      {4, ERROR_ACCESS_DENIED, kTundrelErrorInvalidPageState, 84},
      {4, 1655, kTundrelErrorInvalidPageState, 84},
      {4, ERROR_NOT_ENOUGH_MEMORY, kTundrelErrorOutOfMemory, 94},
      {4, ERROR_OUTOFMEMORY, kTundrelErrorOutOfMemory, 94},
      {4, ERROR_COMMITMENT_LIMIT, kTundrelErrorOutOfMemory, 94},
      {18, ERROR_INVALID_PARAMETER, kTundrelErrorInvalidPageState, 102},
      {20, ERROR_INVALID_PARAMETER, kTundrelErrorInvalidPageState, 102},
      {4, ERROR_INVALID_PARAMETER, kTundrelErrorUnknown, 107},
      {4, ERROR_INVALID_ADDRESS, kTundrelErrorInvalidAddress, 88},
      {4, ERROR_FILE_NOT_FOUND, kTundrelErrorUnknown, 107},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.windowsError);
    TundrelErrorState error;
    EXPECT_EQ(Tundrel_Memory_RaiseVirtualMemoryError(row.state, row.windowsError, &error), row.code);
    EXPECT_EQ(error.errorCode, row.code);
    EXPECT_EQ(error.line, row.line);
    EXPECT_EQ(error.nativeErrorCode, row.windowsError);
    EXPECT_EQ(error.nativeErrorKind, kTundrelNativeErrorWindows);
    EXPECT_STREQ(error.functionName, "Tundrel_Memory_RaiseVirtualMemoryError");
    EXPECT_STREQ(error.sourceFile, "External/tundrel/tundrel/Source/WinApi/Tundrel_Memory_WinApi");
  }
}

TEST(TundrelErrorState, KeepsTheFirstError) {
  TundrelErrorState error;
  const uint64_t systemPageSize = PageSize();
  Tundrel_ErrorState_Validate_PageRange(systemPageSize, 0, 1, &systemPageSize, 1, &error);
  // With an error already recorded, the call returns the recorded code, not the out-of-memory code
  // it would otherwise choose. The native error kind checked below stays None, so no Windows
  // detail is mixed into the older record.
  EXPECT_EQ(Tundrel_Memory_RaiseVirtualMemoryError(4, ERROR_NOT_ENOUGH_MEMORY, &error), kTundrelErrorInvalidPageCount);
  // The arguments are valid, so the null address comes from the error already held.
  const TundrelPageAllocation pages = Tundrel_Memory_AllocatePagesEx(systemPageSize, 1, 1, 4, 0, &error);
  EXPECT_EQ(pages.address, nullptr);
  EXPECT_EQ(error.errorCode, kTundrelErrorInvalidPageCount);
  EXPECT_EQ(error.line, 18);
  EXPECT_EQ(error.nativeErrorKind, kTundrelNativeErrorNone);
}

TEST(TundrelAllocatePages, AlignedCommittedPagesInsidePaddedReservation) {
  TundrelErrorState error;
  // Counted in pages: with 4096-byte pages, 65536 / 4096 * 4 = 64 pages. VirtualAlloc aligns only
  // to 64 KiB by itself, so a stricter alignment needs a larger reservation with the pages placed
  // inside it.
  const uint64_t alignment = 64 * 1024 / PageSize() * 4;  // 256 KiB, past the allocation granularity
  const TundrelPageAllocation pages = Tundrel_Memory_AllocatePagesEx(PageSize(), 5, alignment, 4, 0, &error);
  ASSERT_EQ(error.errorCode, 0u);
  ASSERT_NE(pages.address, nullptr);
  EXPECT_EQ(pages.pageSize, PageSize());
  EXPECT_EQ(pages.pageCount, 5u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pages.address) % (alignment * PageSize()), 0u);
  const MEMORY_BASIC_INFORMATION region = Query(pages.address);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READWRITE));
  // VirtualQuery ends a region where the state changes, so exactly five pages shows that the
  // padding after them is not committed.
  EXPECT_EQ(region.RegionSize, 5 * PageSize());
  std::memset(pages.address, 0x5A, 5 * PageSize());
  // MEM_RELEASE takes only the base of the reservation, and the aligned address may lie beyond it.
  EXPECT_TRUE(VirtualFree(region.AllocationBase, 0, MEM_RELEASE));
}

TEST(TundrelAllocatePages, RefusedRequestsLeaveNothingReserved) {
  // With 4096-byte pages, 2^35 pages are 2^47 bytes. That fits in 64 bits, so the request gets
  // past the overflow check at 39 and is refused later, at 196.
  const struct {
    const char* name;
    uint64_t count;
    uint32_t state;
    uint32_t code;
    int32_t line;
  } rows[] = {
      {"state outside the table", 1, 3, kTundrelErrorInvalidPageState, 61},
      {"larger than a reservation may be", uint64_t{1} << 35, 4, kTundrelErrorOutOfMemory, 196},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TundrelErrorState error;
    const TundrelPageAllocation pages = Tundrel_Memory_AllocatePagesEx(PageSize(), row.count, 1, row.state, 0, &error);
    EXPECT_EQ(pages.address, nullptr);
    EXPECT_EQ(pages.pageCount, 0u);
    EXPECT_EQ(error.errorCode, row.code);
    EXPECT_EQ(error.line, row.line);
  }
}

TEST(TundrelSetPageState, CommitsAndDecommits) {
  TundrelErrorState error;
  // State 0 reserves address space without committing it, which the query below confirms.
  const TundrelPageAllocation pages = Tundrel_Memory_AllocatePagesEx(PageSize(), 4, 1, 0, 0, &error);
  ASSERT_NE(pages.address, nullptr);
  EXPECT_EQ(Query(pages.address).State, static_cast<DWORD>(MEM_RESERVE));

  Tundrel_Memory_SetPageStateEx(pages.address, PageSize(), 2, 2, 0, &error);
  ASSERT_EQ(error.errorCode, 0u);
  MEMORY_BASIC_INFORMATION region = Query(pages.address);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READONLY));
  // Two of the four pages were committed; the region ends where the other two are still only
  // reserved.
  EXPECT_EQ(region.RegionSize, 2 * PageSize());

  Tundrel_Memory_SetPageStateEx(pages.address, PageSize(), 2, 0, 0, &error);
  EXPECT_EQ(error.errorCode, 0u);
  EXPECT_EQ(Query(pages.address).State, static_cast<DWORD>(MEM_RESERVE));

  // Unlike the range validation, which reports a count of 0 as an error, changing the state of no
  // pages is silently accepted.
  Tundrel_Memory_SetPageStateEx(nullptr, PageSize(), 2, 4, 0, &error);
  Tundrel_Memory_SetPageStateEx(pages.address, PageSize(), 0, 4, 0, &error);
  EXPECT_EQ(error.errorCode, 0u) << "a null address or no pages is nothing to do";
  EXPECT_TRUE(VirtualFree(Query(pages.address).AllocationBase, 0, MEM_RELEASE));
}

TEST(TundrelSetPageState, FreedAddressRaisesTheWindowsError) {
  TundrelErrorState error;
  const TundrelPageAllocation pages = Tundrel_Memory_AllocatePagesEx(PageSize(), 1, 1, 4, 0, &error);
  ASSERT_NE(pages.address, nullptr);
  // Once released, the address belongs to no reservation, so committing there must fail in Windows
  // itself.
  ASSERT_TRUE(VirtualFree(pages.address, 0, MEM_RELEASE));
  Tundrel_Memory_SetPageStateEx(pages.address, PageSize(), 1, 4, 0, &error);
  // Wrapping one side in std::string compares the text rather than two pointers.
  EXPECT_EQ(error.functionName, std::string("Tundrel_Memory_RaiseVirtualMemoryError"));
  EXPECT_EQ(error.nativeErrorKind, kTundrelNativeErrorWindows);
  EXPECT_NE(error.errorCode, 0u);
}

}  // namespace
