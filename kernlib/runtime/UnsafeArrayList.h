#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// The engine's growable list header. Buffers start on 64-byte boundaries;
// 0 <= length <= capacity, and the buffer exists while capacity > 0.
struct UnsafeArrayList {
  void* pointer;
  int32_t length;
  int32_t capacity;
  AllocatorRef allocator;
  uint32_t unread;

  // Instantiated for the (item size, item alignment) pairs the kernels use:
  // (2,2) (4,4) (8,8) (8,4) (16,4) (20,4) (36,4) (40,8) (72,8) (76,4) (88,8)
  // (96,4) (112,4). A refused allocation leaves the list as it was.
  template <int ItemSize, int ItemAlignment>
  static void ChangeCapacity(UnsafeArrayList* list, AllocatorRef* allocator, int32_t newCapacity);

  // Appends one item, growing to a power of two of at least 64 bytes' worth
  // of items. False when the list could not grow or holds INT32_MAX items;
  // nothing is written then.
  template <int ItemSize, int ItemAlignment>
  static bool Append(UnsafeArrayList* list, const void* item);

  // Room for up to `count` items at the end of a list that job threads
  // fill together: the first index and how many fit. The length never
  // passes the capacity, so a full list is the sign that items were left out.
  struct SharedRoom {
    int32_t first;
    int32_t count;
  };
  static SharedRoom ReserveShared(UnsafeArrayList* list, int32_t count);

  // Headers the kernels allocate, each way beside the free that pairs with
  // it; a new header is an empty list of its allocator, null when refused.
  //
  // A header for the engine, through AllocatorRef::Reallocate with the full
  // reference, 64-byte aligned. The engine disposes of it (the list disposal
  // jobs' FreeListAndHeader); a kernel that cannot finish the list gives it
  // back with FreeHeader.
  static UnsafeArrayList* NewHeader(AllocatorRef allocator);
  static void FreeHeader(UnsafeArrayList* header, AllocatorRef allocator);
  // A header of a kernel's own list, from the engine's tracked scratch
  // allocator at `alignment`; FreeListAndHeader (FreeWithHeader for 16-byte
  // items) gives it back.
  static UnsafeArrayList* NewScratchHeader(int32_t alignment);
  // Disposes of a list whose header was allocated too: the buffer when the
  // reference owns it, then the header; index 1 frees nothing.
  static void FreeListAndHeader(UnsafeArrayList* list, int32_t itemSize, uint8_t log2ItemAlignment);
  static void FreeWithHeader(UnsafeArrayList* list);

  // The buffer as items of T.
  template <typename T>
  T* Items() const {
    return static_cast<T*>(pointer);
  }

  // The capacity an append grows to when length + 1 items no longer fit.
  static int32_t GrownCapacity(int32_t newLength, int32_t itemSize);

  // The smallest power of two of at least max(count, minimum), capped at
  // 2,147,483,647: how lists sized for a known count grow.
  static int32_t PowerOfTwoCapacity(int32_t count, int32_t minimum = 1) {
    const int64_t wanted = count > minimum ? count : minimum;
    int64_t capacity = 1;
    while (capacity < wanted) capacity <<= 1;
    return capacity > INT32_MAX ? INT32_MAX : int32_t(capacity);
  }
};
static_assert(sizeof(UnsafeArrayList) == 24, "UnsafeArrayList layout");
static_assert(offsetof(UnsafeArrayList, length) == 8, "UnsafeArrayList layout");
static_assert(offsetof(UnsafeArrayList, capacity) == 12, "UnsafeArrayList layout");
static_assert(offsetof(UnsafeArrayList, allocator) == 16, "UnsafeArrayList layout");

inline UnsafeArrayList::SharedRoom UnsafeArrayList::ReserveShared(UnsafeArrayList* list, int32_t count) {
  int32_t length = __atomic_load_n(&list->length, __ATOMIC_RELAXED);
  for (;;) {
    const int64_t room = int64_t(list->capacity) - length;
    const int32_t taken = room <= 0 || count <= 0 ? 0 : (count < room ? count : int32_t(room));
    if (taken == 0) return {length, 0};
    if (__atomic_compare_exchange_n(&list->length, &length, length + taken, true, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED)) {
      return {length, taken};
    }
  }
}

template <int ItemSize, int ItemAlignment>
bool UnsafeArrayList::Append(UnsafeArrayList* list, const void* item) {
  if (list->length >= list->capacity) {
    if (list->length == INT32_MAX) return false;
    const int32_t newLength = list->length + 1;
    const int32_t grown = GrownCapacity(newLength, ItemSize);
    if (grown != list->capacity) {
      ChangeCapacity<ItemSize, ItemAlignment>(list, &list->allocator, grown);
    }
    if (list->capacity < newLength) return false;
  }
  __builtin_memcpy(static_cast<char*>(list->pointer) + int64_t(list->length) * ItemSize, item,
                   ItemSize);
  list->length += 1;
  return true;
}

KERNLIB_ISA_END
