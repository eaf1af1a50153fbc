/* The operating-system memory of the allocator dependency (mimalloc), routed
   through the base library's page functions. Its platform layer calls these;
   C, so that layer can include this header as it is. */
#ifndef KORVO_RUNTIME_ALLOCATOR_ALLOCATORDEPENDENCYHOOKS_H
#define KORVO_RUNTIME_ALLOCATOR_ALLOCATORDEPENDENCYHOOKS_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the dependency may assume of the operating system's memory. */
typedef struct AllocatorOsMemoryConfig {
  size_t pageSize;
  size_t allocationGranularity;
  size_t largePageSize; /* 0: no large pages */
  bool hasOvercommit;
  bool hasPartialFree;
  bool hasVirtualReserve;
} AllocatorOsMemoryConfig;

/* The dependency's start-up: its output and error callbacks, the memory
   configuration and its options. */
void ConfigureAllocatorDependency(AllocatorOsMemoryConfig* config);

/* Each returns 0 or the base library's error code. */
int ReservePagesForAllocator(size_t size, size_t alignment, bool commit, void** address, bool* isLarge,
                             bool* isZero);
int ReleasePagesForAllocator(void* address, size_t size);
/* state 4 commits read-write, 0 decommits. */
int SetPagesState(void* address, size_t size, int state);

/* The memory configuration mimalloc 3 runs with, as it holds it. */
void ReadAllocatorDependencyMemoryConfig(AllocatorOsMemoryConfig* config);

#ifdef __cplusplus
}
#endif

#endif
