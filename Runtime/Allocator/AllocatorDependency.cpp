#include "Runtime/Allocator/AllocatorDependency.h"

#include <windows.h>

#include <mimalloc.h>

#include <atomic>

#include "External/tundrel/TundrelMemory.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace {

// Rounds up: with 4096-byte pages, 4096 bytes need 1 page, 4097 need 2, and 0 need none.
uint64_t PagesFor(size_t size, uint64_t pageSize) { return (size + pageSize - 1) / pageSize; }

void ValidateRange(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages, TundrelErrorState* error) {
  const uint64_t systemPageSize = Tundrel_Memory_SystemPageSize();
  Tundrel_ErrorState_Validate_PageRange(pageSize, pageCount, alignmentInPages, &systemPageSize, 1, error);
}

std::atomic<bool> ReportingError{false};
std::atomic<uint64_t> ReservationCount{0};

}  // namespace

void AllocatorOutputCallback(const char* text, void*) {
  // Passed through "%s" so that a percent sign in the text isn't read as a format.
  if (ConsoleStreamIsSet()) ConsolePrintf("%s", text);
}

uint64_t AllocatorReservationCount() { return ReservationCount.load(std::memory_order_relaxed); }

const char* AllocatorErrorText(int error) {
  // The numbers are the C runtime's errno values: EAGAIN, ENOMEM, EFAULT, EINVAL and EOVERFLOW.
  switch (error) {
    case 11: return "Double free was detected";
    case 12: return "Not enough memory available to satisfy the request.";
    case 14: return "Corrupted free list or meta-data was detected";
    case 22: return "Trying to free or re-allocate an invalid pointer.";
    case 132: return "Too large a request. The count and size parameters are too large.";
    default: return "Internal error";
  }
}

void AllocatorErrorCallback(int error, void*) {
  // An error raised while one is being printed is dropped, which keeps printing from recursing
  // into itself. The flag is shared by all threads, so another thread's error in that moment is
  // dropped too.
  if (ReportingError.exchange(true)) return;
  if (ConsoleStreamIsSet()) ConsolePrintf("Mimalloc fatal error (%d): %s\n", error, AllocatorErrorText(error));
  ReportingError.store(false);
}

extern "C" void ConfigureAllocatorDependency(AllocatorOsMemoryConfig* config) {
  mi_register_output(&AllocatorOutputCallback, nullptr);
  mi_register_error(&AllocatorErrorCallback, nullptr);

  const size_t pageSize = Tundrel_Memory_SystemPageSize();
  config->pageSize = pageSize;
  config->allocationGranularity = pageSize;
  config->largePageSize = 0;
  config->hasOvercommit = false;
  config->hasPartialFree = false;
  config->hasVirtualReserve = true;

  // mi_option_set marks an option as given, so the environment can't change it.
#if MI_MALLOC_VERSION >= 300
  mi_option_set(mi_option_arena_eager_commit, 0);
  mi_option_set(mi_option_allow_large_os_pages, 0);
  mi_option_set(mi_option_page_full_retain, 0);
  mi_option_set(mi_option_arena_reserve, 0x40000);  // KiB
  mi_option_set(mi_option_purge_delay, 100);
#else
  // Debian 12's 2.0.9, the set-up's fallback, knows two of the five, by
  // older names.
  mi_option_set(mi_option_large_os_pages, 0);
  mi_option_set(mi_option_decommit_delay, 100);
#endif
}

extern "C" int ReservePagesForAllocator(size_t size, size_t alignment, bool commit, void** address, bool* isLarge,
                                        bool* isZero) {
  const uint64_t pageSize = Tundrel_Memory_SystemPageSize();
  // Alignment is counted in pages, rounded up: 65536 with 4096-byte pages gives 16, and anything
  // up to one page gives 1.
  const uint64_t alignmentInPages = alignment > pageSize ? (alignment + pageSize - 1) / pageSize : 1;
  const uint64_t pageCount = PagesFor(size, pageSize);
  TundrelErrorState error;
  ValidateRange(pageSize, pageCount, alignmentInPages, &error);
  // Without `commit` the range is only reserved, and SetPagesState has to commit pages before they
  // are used.
  const TundrelPageAllocation pages = Tundrel_Memory_AllocatePagesEx(
      pageSize, pageCount, alignmentInPages, commit ? kTundrelPageReadWrite : kTundrelPageDecommitted, 0, &error);
  *address = error.errorCode == 0 ? pages.address : nullptr;
  // Counts successful reservations only. Relaxed order is enough, as no other data depends on the
  // counter.
  if (*address != nullptr) ReservationCount.fetch_add(1, std::memory_order_relaxed);
  *isLarge = false;
  *isZero = false;
  return static_cast<int>(error.errorCode);
}

extern "C" int ReleasePagesForAllocator(void* address, size_t size) {
  const uint64_t pageSize = Tundrel_Memory_SystemPageSize();
  const uint64_t pageCount = PagesFor(size, pageSize);
  // Releasing nothing counts as success.
  if (address == nullptr || pageCount == 0) return 0;
  TundrelErrorState error;
  ValidateRange(pageSize, pageCount, 1, &error);
  if (error.errorCode != 0) return static_cast<int>(error.errorCode);
  MEMORY_BASIC_INFORMATION region;
  // MEM_RELEASE accepts only the base of a reservation, with size 0. The query finds that base
  // even when the address lies further inside, so the whole reservation goes, whatever `size`
  // says.
  if (VirtualQuery(address, &region, sizeof(region)) == 0)
    return static_cast<int>(Tundrel_Memory_RaiseVirtualMemoryError(kTundrelPageReadWrite, GetLastError(), &error));
  // An address in no reservation has nothing to free and is reported as an error.
  if (region.State == MEM_FREE) return static_cast<int>(kTundrelErrorInvalidAddress);
  if (!VirtualFree(region.AllocationBase, 0, MEM_RELEASE))
    return static_cast<int>(Tundrel_Memory_RaiseVirtualMemoryError(kTundrelPageReadWrite, GetLastError(), &error));
  return 0;
}

extern "C" int SetPagesState(void* address, size_t size, int state) {
  const uint64_t pageSize = Tundrel_Memory_SystemPageSize();
  TundrelErrorState error;
  // Works on whole pages: 5000 bytes with 4096-byte pages change 8192.
  Tundrel_Memory_SetPageStateEx(address, pageSize, PagesFor(size, pageSize), static_cast<uint32_t>(state), 0,
                                &error);
  return static_cast<int>(error.errorCode);
}
