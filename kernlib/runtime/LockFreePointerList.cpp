#include "kernlib/runtime/LockFreePointerList.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int kChunksTried = 4;
constexpr int32_t kChunkAlignment = 16;

}  // namespace

bool LockFreePointerList::Append(void* pointer) {
  // Claim a position, never one beyond the chunk array.
  const int64_t capacity = int64_t(chunkArrayLength) << log2ChunkPointers;
  int32_t index = __atomic_load_n(&count, __ATOMIC_RELAXED);
  do {
    if (index >= capacity) return false;
  } while (!__atomic_compare_exchange_n(&count, &index, index + 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED));

  const int32_t chunkIndex = index >> log2ChunkPointers;
  void** chunk = __atomic_load_n(&chunks[chunkIndex], __ATOMIC_ACQUIRE);
  if (chunk == nullptr) {
    const int64_t chunkBytes = int64_t(8) << log2ChunkPointers;
    void** fresh = static_cast<void**>(
        AllocatorRef::Reallocate(nullptr, 0, 1, allocator.index, allocator.version,
                                 BackingAllocator::kNone, chunkBytes, kChunkAlignment));
    if (fresh != nullptr) {
      bool installed = false;
      for (int32_t c = chunkIndex; c < chunkIndex + kChunksTried && c < chunkArrayLength; ++c) {
        void** expected = nullptr;
        if (__atomic_compare_exchange_n(&chunks[c], &expected, fresh, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
          installed = true;
          break;
        }
      }
      if (!installed) {
        AllocatorRef::Reallocate(fresh, 1, 0, allocator.index, allocator.version,
                                 BackingAllocator::kNone, chunkBytes, kChunkAlignment);
      }
    }
    chunk = __atomic_load_n(&chunks[chunkIndex], __ATOMIC_ACQUIRE);
    if (chunk == nullptr) return false;
  }
  chunk[index & ((int32_t(1) << log2ChunkPointers) - 1)] = pointer;
  return true;
}

KERNLIB_ISA_END
