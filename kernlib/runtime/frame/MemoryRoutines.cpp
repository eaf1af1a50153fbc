/*
 * Copies, fills and compares raw bytes without a C runtime, and on Windows exports the same
 * routines under the standard C names. The overlap-aware move picks a direction and reuses the
 * forward copy where that is enough.
 */
#include "kernlib/runtime/frame/MemoryRoutines.h"

#include <cstdint>

namespace kernlib {

// String instructions, so the compiler cannot turn these loops back into
// calls to themselves.
void* CopyBytes(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* MoveBytes(void* destination, const void* source, size_t count) {
  const auto d = reinterpret_cast<uintptr_t>(destination);
  const auto s = reinterpret_cast<uintptr_t>(source);
  // Unsigned subtraction covers two cases in one test: a destination below the source wraps to a
  // huge value, and one past its end gives at least count. With d = s + 2 and count 5, 2 < 5 goes
  // backwards. Count 0 passes here, so count - 1 below cannot underflow.
  if (d - s >= count) return CopyBytes(destination, source, count);
  // The destination starts inside the source: copy backwards.
  void* last = reinterpret_cast<void*>(d + count - 1);
  const void* sourceLast = reinterpret_cast<const void*>(s + count - 1);
  // The ABI expects the direction flag clear, so cld must follow the backward copy.
  asm volatile("std\n\trep movsb\n\tcld"
               : "+D"(last), "+S"(sourceLast), "+c"(count)
               :
               : "memory");
  return destination;
}

void* FillBytes(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

int CompareBytes(const void* left, const void* right, size_t count) {
  const auto* l = static_cast<const unsigned char*>(left);
  const auto* r = static_cast<const unsigned char*>(right);
  for (size_t i = 0; i < count; ++i) {
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace kernlib

#if defined(_WIN32)
extern "C" {
void* memcpy(void* destination, const void* source, size_t count) {
  return kernlib::CopyBytes(destination, source, count);
}
void* memmove(void* destination, const void* source, size_t count) {
  return kernlib::MoveBytes(destination, source, count);
}
void* memset(void* destination, int value, size_t count) {
  return kernlib::FillBytes(destination, value, count);
}
int memcmp(const void* left, const void* right, size_t count) {
  return kernlib::CompareBytes(left, right, count);
}
}
#endif
