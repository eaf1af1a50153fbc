#pragma once

#include <cstddef>
#include <cstdint>

#include "External/tundrel/TundrelErrorState.h"

// Page states: what a range of pages may be used for.
enum TundrelPageState : uint32_t {
  kTundrelPageDecommitted = 0,
  kTundrelPageNoAccess = 1,
  kTundrelPageReadOnly = 2,
  kTundrelPageReadWrite = 4,
  kTundrelPageExecuteRead = 18,
  kTundrelPageExecuteReadWrite = 20,
};

// The largest range the base library reserves or changes at once.
inline constexpr uint64_t kTundrelMaxRangeBytes = 0x7FFFFFFEFFFFull;

struct TundrelPageAllocation {
  void* address = nullptr;
  uint64_t pageSize = 0;
  uint64_t pageCount = 0;
};

// The system's page size and allocation granularity, read once.
uint64_t Tundrel_Memory_SystemPageSize();
uint64_t Tundrel_Memory_AllocationGranularity();

// The Windows protection of a page state; 0 for a state outside the table.
uint32_t PageStateToNativeState(uint32_t pageState, uint32_t extraNativeFlags);

// Checks a page range against the page sizes the system offers.
void Tundrel_ErrorState_Validate_PageRange(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                           const uint64_t* systemPageSizes, size_t systemPageSizeCount,
                                           TundrelErrorState* error);

// Bytes to reserve so that `pageCount` pages fit at an alignment of
// `alignmentInPages` pages; 0 (with the error recorded) on overflow.
uint64_t Tundrel_MemoryState_Utils_GetReservedByteCountWithAlignmentPadding(uint64_t pageSize, uint64_t pageCount,
                                                                             uint64_t alignmentInPages,
                                                                             TundrelErrorState* error);

// Reserves pages aligned to `alignmentInPages` pages and puts them in
// `pageState`; the empty result on failure. The padding around the aligned
// pages stays reserved until the whole reservation is released.
TundrelPageAllocation Tundrel_Memory_AllocatePagesEx(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                                     uint32_t pageState, uint32_t extraNativeFlags,
                                                     TundrelErrorState* error);

// Commits (any state but 0, with its protection) or decommits (state 0).
void Tundrel_Memory_SetPageStateEx(void* address, uint64_t pageSize, uint64_t pageCount, uint32_t pageState,
                                   uint32_t extraNativeFlags, TundrelErrorState* error);

// Records the base-library code of a failed Windows memory call and returns
// the code the state now holds.
uint32_t Tundrel_Memory_RaiseVirtualMemoryError(uint32_t pageState, uint32_t windowsError, TundrelErrorState* error);
