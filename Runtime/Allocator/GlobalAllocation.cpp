// The program's one allocation path: every form of the global operator new
// and delete goes to the C runtime's aligned heap (alignment 16 at least),
// so a block never crosses between allocators.
#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "Runtime/Logging/ConsolePrint.h"

namespace {

// A smaller requested alignment is raised to this.
constexpr size_t kMinimumAlignment = 16;

void* Allocate(size_t size, size_t alignment) {
  // A request for 0 bytes still has to yield a distinct, non-null pointer, so it takes 1 byte.
  // Failure returns null, and the callers decide what that means.
  return _aligned_malloc(size == 0 ? 1 : size, std::max(kMinimumAlignment, alignment));
}

// A throwing new that returned null would be dereferenced by its caller.
[[noreturn]] void OutOfMemory(size_t size) {
  // Printing may allocate. If that fails too, this thread comes back here, finds the flag set and
  // goes straight to ending the process.
  static thread_local bool reporting = false;
  if (!reporting) {
    reporting = true;
    ConsolePrintf("Out of memory: an allocation of %zu bytes failed\n", size);
  }
  // Ends the process without running destructors or exit handlers, which might allocate again.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(E_OUTOFMEMORY));
  // TerminateProcess isn't declared as non-returning, so the compiler has to be told.
  __builtin_unreachable();
}

void* AllocateOrEnd(size_t size, size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) OutOfMemory(size);
  return block;
}

}  // namespace

// The forms without nothrow end the process on failure; they neither return null nor throw
// std::bad_alloc.
void* operator new(size_t size) { return AllocateOrEnd(size, kMinimumAlignment); }
void* operator new[](size_t size) { return AllocateOrEnd(size, kMinimumAlignment); }
void* operator new(size_t size, std::align_val_t alignment) {
  return AllocateOrEnd(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateOrEnd(size, static_cast<size_t>(alignment));
}
// The nothrow forms skip OutOfMemory and pass the null on, so their callers must test for it.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kMinimumAlignment); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kMinimumAlignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(alignment));
}

// The delete forms all ignore size and alignment, because _aligned_free finds the block from the
// pointer alone and accepts null. They must stay paired with _aligned_malloc: plain free on such a
// block would corrupt the heap.
void operator delete(void* block) noexcept { _aligned_free(block); }
void operator delete[](void* block) noexcept { _aligned_free(block); }
void operator delete(void* block, size_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, size_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
// The nothrow deletes run when a constructor throws inside a nothrow new expression.
void operator delete(void* block, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
