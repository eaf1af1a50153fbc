#include "kernlib/runtime/LockFreePointerList.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int kChunksTried = 4;
constexpr int32_t kChunkAlignment = 16;

// Chunk `chunkIndex`, made when missing. A thread that makes one installs it
// in the first empty slot from there on (up to three ahead), so later
// appends rarely allocate; one that loses every slot frees its chunk.
void** EnsureChunk(LockFreePointerList& list, int32_t chunkIndex) {
  void** chunk = __atomic_load_n(&list.chunks[chunkIndex], __ATOMIC_ACQUIRE);
  if (chunk != nullptr) return chunk;
  const int64_t chunkBytes = int64_t(8) << list.log2ChunkPointers;
  void** fresh = static_cast<void**>(
      AllocatorRef::Reallocate(nullptr, 0, 1, list.allocator.index, list.allocator.version,
                               BackingAllocator::kNone, chunkBytes, kChunkAlignment));
  if (fresh == nullptr) return nullptr;
  bool installed = false;
  for (int32_t c = chunkIndex; c < chunkIndex + kChunksTried && c < list.chunkArrayLength; ++c) {
    void** expected = nullptr;
    if (__atomic_compare_exchange_n(&list.chunks[c], &expected, fresh, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      installed = true;
      break;
    }
  }
  if (!installed) {
    AllocatorRef::Reallocate(fresh, 1, 0, list.allocator.index, list.allocator.version,
                             BackingAllocator::kNone, chunkBytes, kChunkAlignment);
  }
  return __atomic_load_n(&list.chunks[chunkIndex], __ATOMIC_ACQUIRE);
}

}  // namespace

bool LockFreePointerList::Append(void* pointer) {
  // A position is counted only once its chunk exists: the engine reads every
  // counted position, so none may lie in a chunk that could not be made.
  const int64_t capacity = int64_t(chunkArrayLength) << log2ChunkPointers;
  int32_t index = __atomic_load_n(&count, __ATOMIC_RELAXED);
  void** chunk;
  do {
    if (index >= capacity) return false;
    chunk = EnsureChunk(*this, index >> log2ChunkPointers);
    if (chunk == nullptr) return false;
  } while (!__atomic_compare_exchange_n(&count, &index, index + 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED));
  chunk[index & ((int32_t(1) << log2ChunkPointers) - 1)] = pointer;
  return true;
}

KERNLIB_ISA_END
