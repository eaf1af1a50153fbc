/*
 * Resizes, creates and frees lists whose header and item buffer are two separate allocations. Each
 * ChangeCapacity instance hands its item size and alignment to one shared body, which obtains the
 * new buffer before it gives up the old one. Headers come from one of two allocation paths, start
 * as empty lists and must go back through the free that pairs with their path. When a list goes
 * together with its header, the buffer is released first, since the header holds its address.
 */
#include "kernlib/runtime/UnsafeArrayList.h"

#include "kernlib/runtime/AllocationPaths.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kHeaderBytes = sizeof(UnsafeArrayList);
constexpr int32_t kEngineHeaderAlignment = 64;
// What a header's free names as its alignment.
constexpr uint8_t kFreedHeaderLog2Alignment = 3;

UnsafeArrayList* EmptyHeader(void* block, AllocatorRef allocator) {
  auto* header = static_cast<UnsafeArrayList*>(block);
  if (header != nullptr) *header = {nullptr, 0, 0, allocator, 0};
  return header;
}

void ChangeListCapacity(UnsafeArrayList* list, AllocatorRef* allocator, int32_t newCapacity,
                        int32_t itemSize, uint8_t log2ItemAlignment) {
  // Zero and negative capacities mean the same: no new buffer is made, the old one is freed and
  // the list ends up empty.
  const int32_t n = newCapacity < 1 ? 0 : newCapacity;
  void* buffer = nullptr;
  if (n >= 1) {
    buffer = AllocateDirect(*allocator, n, itemSize).pointer;
    if (buffer == nullptr) return;
  }
  if (list->pointer != nullptr) {
    if (list->capacity > 0 && buffer != nullptr) {
      // Copies by capacity, not length, so items beyond the length survive too. Shrinking 16-byte
      // items from 8 to 4 copies 64 bytes, and a length of 6 is cut to 4 below.
      const int32_t kept = n < list->capacity ? n : list->capacity;
      __builtin_memcpy(buffer, list->pointer, size_t(int64_t(kept) * itemSize));
    }
    // The free is told the old capacity, so it comes before the fields are overwritten.
    FreeDirect(list->pointer, *allocator, itemSize, list->capacity, log2ItemAlignment);
  }
  list->pointer = buffer;
  list->capacity = n;
  if (list->length > n) list->length = n;
}

// Turns an alignment into its exponent: 4 gives 1 + 1 + 0 = 2.
constexpr uint8_t Log2(int value) { return value <= 1 ? 0 : 1 + Log2(value / 2); }

}  // namespace

template <int ItemSize, int ItemAlignment>
void UnsafeArrayList::ChangeCapacity(UnsafeArrayList* list, AllocatorRef* allocator,
                                     int32_t newCapacity) {
  ChangeListCapacity(list, allocator, newCapacity, ItemSize, Log2(ItemAlignment));
}

int32_t UnsafeArrayList::GrownCapacity(int32_t newLength, int32_t itemSize) {
  // The division rounds down: 20-byte items get a minimum of 3, so the first append makes room for
  // 4 and the fifth for 8. Items over 64 bytes get a minimum of 0, and the first append makes room
  // for 1.
  return PowerOfTwoCapacity(newLength, 64 / itemSize);
}

UnsafeArrayList* UnsafeArrayList::NewHeader(AllocatorRef allocator) {
  return EmptyHeader(AllocatorRef::Reallocate(nullptr, 0, 1, allocator.index, allocator.version,
                                              BackingAllocator::kNone, kHeaderBytes, kEngineHeaderAlignment),
                     allocator);
}

void UnsafeArrayList::FreeHeader(UnsafeArrayList* header, AllocatorRef allocator) {
  FreeThroughReallocate(header, allocator, kHeaderBytes, kEngineHeaderAlignment);
}

UnsafeArrayList* UnsafeArrayList::NewScratchHeader(int32_t alignment) {
  return EmptyHeader(MallocTracked(kHeaderBytes, alignment, kScratchAllocator, 0, 0),
                     {uint16_t(kScratchAllocator), 0});
}

void UnsafeArrayList::FreeListAndHeader(UnsafeArrayList* list, int32_t itemSize,
                                        uint8_t log2ItemAlignment) {
  // Copied because the field may be cleared below while the header's free still needs the
  // reference.
  const AllocatorRef allocator = list->allocator;
  if (list->pointer != nullptr) {
    // A buffer the reference does not own is only forgotten.
    if (allocator.OwnsBuffer()) {
      FreeDirect(list->pointer, allocator, itemSize, list->capacity, log2ItemAlignment);
      list->allocator = {0, 0};
    }
    list->pointer = nullptr;
    list->length = 0;
    list->capacity = 0;
  }
  FreeDirect(list, allocator, kHeaderBytes, 1, kFreedHeaderLog2Alignment);
}

void UnsafeArrayList::FreeWithHeader(UnsafeArrayList* list) { FreeListAndHeader(list, 16, 2); }

template void UnsafeArrayList::ChangeCapacity<2, 2>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<4, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<8, 8>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<8, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<16, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<20, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<36, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<40, 8>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<72, 8>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<76, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<88, 8>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<96, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);
template void UnsafeArrayList::ChangeCapacity<112, 4>(UnsafeArrayList*, AllocatorRef*, int32_t);

KERNLIB_ISA_END
