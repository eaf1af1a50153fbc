/*
 * Reserves aligned page ranges with VirtualAlloc, commits or decommits them, and turns Windows
 * failures into base-library codes. An allocation computes a padded size, reserves it without
 * access, rounds the base up and lets Tundrel_Memory_SetPageStateEx commit the aligned part. The
 * checks don't stop at the first problem: they record into a shared TundrelErrorState, which keeps
 * the first code, and one test of errorCode before the system call decides whether to go on. That
 * state must therefore be clear on entry, or nothing is reserved or changed.
 */
#include "External/tundrel/TundrelMemory.h"

#include <windows.h>

#include <limits>

namespace {

constexpr const char kCProxySource[] = "External/tundrel/tundrel/Source/CProxy/Tundrel_Memory_CProxy";
constexpr const char kUtilsSource[] = "External/tundrel/tundrel/Source/Tundrel_Memory_Utils";
constexpr const char kWinApiSource[] = "External/tundrel/tundrel/Source/WinApi/Tundrel_Memory_WinApi";
constexpr uint64_t kMaxUInt64 = std::numeric_limits<uint64_t>::max();
// Refused protection of a page (not named in the MinGW headers).
constexpr uint32_t kWindowsErrorPageProtection = 1655;

const SYSTEM_INFO& NativeSystemInfo() {
  // The lambda runs on the first call only, and C++ makes this initialization thread-safe, so
  // later calls just read the stored copy.
  static const SYSTEM_INFO info = [] {
    SYSTEM_INFO value{};
    GetNativeSystemInfo(&value);
    return value;
  }();
  return info;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 6 & 5 is 4. Zero
// would pass that test too, so it is excluded first.
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

void ValidateAgainstSystemPageSize(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                   TundrelErrorState* error) {
  const uint64_t systemPageSize = Tundrel_Memory_SystemPageSize();
  Tundrel_ErrorState_Validate_PageRange(pageSize, pageCount, alignmentInPages, &systemPageSize, 1, error);
}

}  // namespace

uint64_t Tundrel_Memory_SystemPageSize() { return NativeSystemInfo().dwPageSize; }

uint64_t Tundrel_Memory_AllocationGranularity() { return NativeSystemInfo().dwAllocationGranularity; }

// An unknown state returns 0 before the extra flags are merged in, so callers can use 0 as the
// sign of a bad state whatever flags they pass.
uint32_t PageStateToNativeState(uint32_t pageState, uint32_t extraNativeFlags) {
  uint32_t protection = 0;
  switch (pageState) {
    case kTundrelPageDecommitted:
    case kTundrelPageNoAccess: protection = PAGE_NOACCESS; break;
    case kTundrelPageReadOnly: protection = PAGE_READONLY; break;
    case kTundrelPageReadWrite: protection = PAGE_READWRITE; break;
    case kTundrelPageExecuteRead: protection = PAGE_EXECUTE_READ; break;
    case kTundrelPageExecuteReadWrite: protection = PAGE_EXECUTE_READWRITE; break;
    default: return 0;
  }
  return protection | extraNativeFlags;
}

void Tundrel_ErrorState_Validate_PageRange(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                           const uint64_t* systemPageSizes, size_t systemPageSizeCount,
                                           TundrelErrorState* error) {
  static constexpr char kFunction[] = "Tundrel_ErrorState_Validate_PageRange";
  // Returns at once because the overflow checks below divide by pageCount. The other checks fall
  // through, and the first one that fails determines the recorded code.
  if (pageCount == 0) {
    Tundrel_ErrorState_Record(error, kTundrelErrorInvalidPageCount, kCProxySource, kFunction, 18);
    return;
  }
  bool offered = false;
  for (size_t i = 0; i < systemPageSizeCount; ++i) offered = offered || systemPageSizes[i] == pageSize;
  if (!offered) Tundrel_ErrorState_Record(error, kTundrelErrorInvalidPageSize, kCProxySource, kFunction, 32);
  if (!IsPowerOfTwo(alignmentInPages))
    Tundrel_ErrorState_Record(error, kTundrelErrorInvalidAlignment, kCProxySource, kFunction, 35);
  // Division tests whether the product exceeds 64 bits without computing it. With 2^52 pages the
  // quotient is 4095, so a page size of 4096 is refused: the product would be 2^64.
  if (pageSize > kMaxUInt64 / pageCount)
    Tundrel_ErrorState_Record(error, kTundrelErrorOutOfMemory, kCProxySource, kFunction, 39);
  if (alignmentInPages > kMaxUInt64 / pageCount)
    Tundrel_ErrorState_Record(error, kTundrelErrorInvalidAlignment, kCProxySource, kFunction, 41);
}

uint64_t Tundrel_MemoryState_Utils_GetReservedByteCountWithAlignmentPadding(uint64_t pageSize, uint64_t pageCount,
                                                                             uint64_t alignmentInPages,
                                                                             TundrelErrorState* error) {
  static constexpr char kFunction[] = "Tundrel_MemoryState_Utils_GetReservedByteCountWithAlignmentPadding";
  uint64_t alignmentBytes = 0;
  uint64_t bytes = 0;
  // VirtualAlloc returns bases aligned to the allocation granularity, so an alignment up to that
  // size needs no padding. With 4096-byte pages and a granularity of 65536, 4 pages aligned to 16
  // pages take just 16384 bytes.
  if (!__builtin_mul_overflow(pageSize, alignmentInPages, &alignmentBytes) &&
      Tundrel_Memory_AllocationGranularity() >= alignmentBytes) {
    if (!__builtin_mul_overflow(pageSize, pageCount, &bytes)) return bytes;
  } else {
    // A larger alignment can require skipping up to alignmentInPages - 1 pages to reach an aligned
    // address. With 4096-byte pages, 4 pages aligned to 32 pages reserve 4 + 31 = 35 pages, or
    // 143360 bytes.
    uint64_t pages = 0;
    if (!__builtin_add_overflow(pageCount, alignmentInPages - 1, &pages) &&
        !__builtin_mul_overflow(pageSize, pages, &bytes))
      return bytes;
  }
  Tundrel_ErrorState_Record(error, kTundrelErrorInvalidAlignment, kUtilsSource, kFunction, 24);
  return 0;
}

TundrelPageAllocation Tundrel_Memory_AllocatePagesEx(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                                     uint32_t pageState, uint32_t extraNativeFlags,
                                                     TundrelErrorState* error) {
  static constexpr char kFunction[] = "Tundrel_Memory_AllocatePagesEx";
  if (PageStateToNativeState(pageState, extraNativeFlags) == 0)
    Tundrel_ErrorState_Record(error, kTundrelErrorInvalidPageState, kCProxySource, kFunction, 61);
  const uint64_t reserveBytes =
      Tundrel_MemoryState_Utils_GetReservedByteCountWithAlignmentPadding(pageSize, pageCount, alignmentInPages, error);
  if (reserveBytes > kTundrelMaxRangeBytes)
    Tundrel_ErrorState_Record(error, kTundrelErrorOutOfMemory, kCProxySource, kFunction, 196);
  // An overflow above yields 0 bytes, which passes the size limit, so it is the recorded error
  // that stops the reservation here.
  if (error->errorCode != 0) return {};

  // Only address space is claimed at this point; the padding never gets committed, and the aligned
  // pages get their protection from the call below.
  void* reserved = VirtualAlloc(nullptr, reserveBytes, MEM_RESERVE, PAGE_NOACCESS);
  if (reserved == nullptr) {
    // The read-write state keeps ERROR_INVALID_PARAMETER from being reported as a bad page state,
    // which the mapping does only for executable states.
    Tundrel_Memory_RaiseVirtualMemoryError(kTundrelPageReadWrite, GetLastError(), error);
    return {};
  }
  const uint64_t alignment = pageSize * alignmentInPages;
  const uint64_t base = reinterpret_cast<uint64_t>(reserved);
  // Rounds up to the next multiple of the alignment: a base of 0x10000 with an alignment of
  // 0x20000 gives 0x20000, and a base already aligned stays as it is.
  void* aligned = reinterpret_cast<void*>((base + alignment - 1) / alignment * alignment);
  Tundrel_Memory_SetPageStateEx(aligned, pageSize, pageCount, pageState, extraNativeFlags, error);
  // The state was clear before the call, so an error here comes from committing the pages.
  if (error->errorCode != 0) {
    // MEM_RELEASE demands size 0 and the exact base that VirtualAlloc returned, hence reserved and
    // not aligned.
    VirtualFree(reserved, 0, MEM_RELEASE);
    return {};
  }
  return {aligned, pageSize, pageCount};
}

void Tundrel_Memory_SetPageStateEx(void* address, uint64_t pageSize, uint64_t pageCount, uint32_t pageState,
                                   uint32_t extraNativeFlags, TundrelErrorState* error) {
  static constexpr char kFunction[] = "Tundrel_Memory_SetPageStateEx";
  // An empty request does nothing and records no error, even if the page state is unknown.
  if (address == nullptr || pageCount == 0) return;
  // No alignment is asked of an existing range, and 1 passes the power-of-two check.
  ValidateAgainstSystemPageSize(pageSize, pageCount, 1, error);
  const uint32_t protection = PageStateToNativeState(pageState, extraNativeFlags);
  if (protection == 0) Tundrel_ErrorState_Record(error, kTundrelErrorInvalidPageState, kCProxySource, kFunction, 61);
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(pageSize, pageCount, &bytes) || bytes > kTundrelMaxRangeBytes)
    Tundrel_ErrorState_Record(error, kTundrelErrorInvalidAddress, kCProxySource, kFunction, 272);
  // Also returns when the state already held an error before this call, leaving the pages
  // untouched.
  if (error->errorCode != 0) return;

  // Decommitting gives up the storage but keeps the address range reserved, so the pages can be
  // committed again later.
  if (pageState == kTundrelPageDecommitted) {
    if (!VirtualFree(address, bytes, MEM_DECOMMIT))
      Tundrel_Memory_RaiseVirtualMemoryError(kTundrelPageReadWrite, GetLastError(), error);
  } else if (VirtualAlloc(address, bytes, MEM_COMMIT, protection) == nullptr) {
    // Passes the real state, so that an invalid parameter for an executable state is reported as a
    // bad page state.
    Tundrel_Memory_RaiseVirtualMemoryError(pageState, GetLastError(), error);
  }
}

uint32_t Tundrel_Memory_RaiseVirtualMemoryError(uint32_t pageState, uint32_t windowsError, TundrelErrorState* error) {
  // These defaults stand for every Windows error not matched below, and for
  // ERROR_INVALID_PARAMETER when the state is not executable.
  uint32_t code = kTundrelErrorUnknown;
  int32_t line = 107;
  switch (windowsError) {
    case ERROR_ACCESS_DENIED:
    case kWindowsErrorPageProtection: code = kTundrelErrorInvalidPageState, line = 84; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: code = kTundrelErrorOutOfMemory, line = 94; break;
    case ERROR_INVALID_ADDRESS: code = kTundrelErrorInvalidAddress, line = 88; break;
    case ERROR_INVALID_PARAMETER:
      if (pageState == kTundrelPageExecuteRead || pageState == kTundrelPageExecuteReadWrite)
        code = kTundrelErrorInvalidPageState, line = 102;
      break;
    default: break;
  }
  // The native code is written only along with a newly recorded error; otherwise it would be
  // paired with an earlier, unrelated code. The return value is then that earlier code.
  if (error->errorCode == 0) {
    Tundrel_ErrorState_Record(error, code, kWinApiSource, "Tundrel_Memory_RaiseVirtualMemoryError", line);
    error->nativeErrorCode = windowsError;
    error->nativeErrorKind = kTundrelNativeErrorWindows;
  }
  return error->errorCode;
}
