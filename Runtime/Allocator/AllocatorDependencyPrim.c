/* mimalloc's platform layer for this program: its Windows layer, except that
   the operating-system memory (reserve, commit, decommit, free and the memory
   configuration) comes from the glue over the base library's page functions.
   mimalloc's src/prim/prim.c includes this file in place of windows/prim.c. */
#include "Runtime/Allocator/AllocatorDependencyHooks.h"

/* The Windows layer names the thread block _TEB, which MinGW's C headers
   define only as a struct tag. */
typedef struct _TEB _TEB;

#define _mi_prim_mem_init WindowsPrimMemInit
#define _mi_prim_alloc WindowsPrimAlloc
#define _mi_prim_free WindowsPrimFree
#define _mi_prim_commit WindowsPrimCommit
#define _mi_prim_decommit WindowsPrimDecommit
#include "windows/prim.c"
#undef _mi_prim_mem_init
#undef _mi_prim_alloc
#undef _mi_prim_free
#undef _mi_prim_commit
#undef _mi_prim_decommit

void _mi_prim_mem_init(mi_os_mem_config_t* config) {
  /* The options first: the Windows start-up asks for large pages when they
     are allowed. */
  AllocatorOsMemoryConfig memory = {0};
  ConfigureAllocatorDependency(&memory);
  /* mimalloc 3.0.1 commits only the first page of the page map's part for
     the lowest 512 MiB of addresses, where Wine places memory, and faults
     registering a block between 32 and 512 MiB there. The whole map is
     committed at start instead (2.25 MiB, touched as used). */
  mi_option_set(mi_option_pagemap_commit, 1);
  WindowsPrimMemInit(config);
  config->page_size = memory.pageSize;
  config->alloc_granularity = memory.allocationGranularity;
  config->large_page_size = memory.largePageSize;
  config->has_overcommit = memory.hasOvercommit;
  config->has_partial_free = memory.hasPartialFree;
  config->has_virtual_reserve = memory.hasVirtualReserve;
}

int _mi_prim_alloc(void* hint_addr, size_t size, size_t try_alignment, bool commit, bool allow_large, bool* is_large,
                   bool* is_zero, void** addr) {
  MI_UNUSED(hint_addr);
  MI_UNUSED(allow_large);
  return ReservePagesForAllocator(size, try_alignment, commit, addr, is_large, is_zero);
}

int _mi_prim_free(void* addr, size_t size) { return ReleasePagesForAllocator(addr, size); }

int _mi_prim_commit(void* addr, size_t size, bool* is_zero) {
  *is_zero = false;
  return SetPagesState(addr, size, 4);
}

int _mi_prim_decommit(void* addr, size_t size, bool* needs_recommit) {
  *needs_recommit = true;
  return SetPagesState(addr, size, 0);
}

void ReadAllocatorDependencyMemoryConfig(AllocatorOsMemoryConfig* config) {
  config->pageSize = mi_os_mem_config.page_size;
  config->allocationGranularity = mi_os_mem_config.alloc_granularity;
  config->largePageSize = mi_os_mem_config.large_page_size;
  config->hasOvercommit = mi_os_mem_config.has_overcommit;
  config->hasPartialFree = mi_os_mem_config.has_partial_free;
  config->hasVirtualReserve = mi_os_mem_config.has_virtual_reserve;
}
