/*
 * Sorts an array of 32-bit signed or 64-bit unsigned keys in two stages. The sort jobs order each
 * fixed-length chunk in place and can share the chunks between workers. The merge jobs then
 * combine the sorted chunks in a single call, using a heap with one head per chunk, and copy the
 * result back over the keys. A merge needs every chunk sorted beforehand, with the same total and
 * chunk length in both stages.
 */
#include "kernlib/runtime/ChunkSortJobs.h"

#include "kernlib/runtime/IntroSort.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

void SortChunk(int32_t* keys, int32_t count) {
  IntroSortInt32(keys, 0, count - 1, IntroSortDepthBudget(count));
}

void SortChunk(uint64_t* keys, int32_t count) {
  IntroSortUInt64(keys, 0, count - 1, IntroSortDepthBudget(count));
}

template <typename Key>
void ChunkSort(const ChunkSortData& data, JobRangeRecord* ranges, int32_t jobIndex) {
  Key* keys = static_cast<Key*>(data.keys);
  const int64_t length = data.chunkLength;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    // Without a positive length there is nothing to sort, but the ranges are still drained.
    if (length <= 0) continue;
    for (int32_t chunk = begin; chunk < end; ++chunk) {
      const int64_t start = chunk * length;
      // With 10 keys and length 4, chunk 2 starts at 8 and has 2 keys left; chunk 3 would have -2
      // and is skipped.
      const int64_t left = data.total - start;
      const int64_t count = left < length ? left : length;
      if (count > 0) SortChunk(keys + start, static_cast<int32_t>(count));
    }
  }
}

// The head of one chunk in the merge's tournament: its next key and where it
// comes from.
template <typename Key>
struct MergeHead {
  Key key;
  int32_t chunk;
};

// Which head leaves first: the smaller key, and of equal keys the one of the
// later chunk.
template <typename Key>
inline bool LeavesFirst(const MergeHead<Key>& a, const MergeHead<Key>& b) {
  // Only keys are written out, so the tie rule does not change the merged array. It makes the
  // order strict, since no two live heads share a chunk.
  return a.key < b.key || (a.key == b.key && a.chunk > b.chunk);
}

template <typename Key>
void SiftDown(MergeHead<Key>* heap, int32_t node, int32_t count) {
  // The sinking head is held aside while children move up into the gap, and is written once at its
  // final place.
  const MergeHead<Key> head = heap[node];
  for (;;) {
    int32_t child = 2 * node + 1;
    if (child >= count) break;
    // Compares the siblings only if the right one exists, because the last parent may have a
    // single child.
    if (child + 1 < count && LeavesFirst(heap[child + 1], heap[child])) ++child;
    if (!LeavesFirst(heap[child], head)) break;
    heap[node] = heap[child];
    node = child;
  }
  heap[node] = head;
}

// Merges `chunks` sorted runs of `length` keys (the last one shorter) into
// `out`, using `heap` and `positions` (one entry per chunk) as scratch.
template <typename Key>
void MergeChunks(const Key* keys, int64_t total, int64_t length, int32_t chunks, Key* out,
                 MergeHead<Key>* heap, int32_t* positions) {
  for (int32_t c = 0; c < chunks; ++c) {
    positions[c] = 0;
    // Reads the first key of every chunk, so no chunk may be empty; the rounded-up count in
    // ChunkMerge ensures this.
    heap[c] = {keys[c * length], c};
  }
  // Builds the heap from the last parent upwards. With 5 chunks it starts at node 1, whose
  // children are 3 and 4, then does node 0.
  for (int32_t node = chunks / 2 - 1; node >= 0; --node) SiftDown(heap, node, chunks);
  int32_t live = chunks;
  for (int64_t position = 0; position < total; ++position) {
    MergeHead<Key>& top = heap[0];
    out[position] = top.key;
    const int64_t start = top.chunk * length;
    const int64_t left = total - start;
    const int64_t size = left < length ? left : length;
    const int32_t next = ++positions[top.chunk];
    if (next < size) {
      top.key = keys[start + next];
    } else {
      // This chunk is used up, so the last live head takes the root and the heap shrinks by one.
      top = heap[--live];
    }
    // Only the root has changed, so one sift restores the heap; with a single head left there is
    // nothing to order.
    if (live > 1) SiftDown(heap, 0, live);
  }
}

template <typename Key>
void ChunkMerge(const ChunkMergeData& data) {
  Key* keys = static_cast<Key*>(data.keys);
  const int64_t total = data.total;
  const int64_t length = data.chunkLength;
  // A single chunk is already sorted, and the length test also guards the division below.
  if (length <= 0 || total <= length) return;
  // Rounds up so that a short last chunk counts: 10 keys of length 4 give 13 / 4 = 3 chunks.
  const int64_t chunks64 = (total + length - 1) / length;
  const int32_t chunks = static_cast<int32_t>(chunks64);

  const int64_t bytes = total * static_cast<int64_t>(sizeof(Key));
  // The merge needs a separate target, since writing into `keys` would overwrite keys not yet
  // read.
  Key* out = static_cast<Key*>(MallocTracked(bytes, 64, kScratchAllocator, 1, 0));
  // Small merges keep their heap and positions on the stack and avoid a second allocation.
  if (chunks <= kMergeStackChunks) {
    MergeHead<Key> heap[kMergeStackChunks];
    int32_t positions[kMergeStackChunks];
    MergeChunks(keys, total, length, chunks, out, heap, positions);
  } else {
    const int64_t heapBytes = chunks64 * static_cast<int64_t>(sizeof(MergeHead<Key>));
    void* scratch =
        MallocTracked(heapBytes + chunks64 * static_cast<int64_t>(sizeof(int32_t)), 64,
                      kScratchAllocator, 1, 0);
    auto* heap = static_cast<MergeHead<Key>*>(scratch);
    // The positions follow the heap in the same block. The heap comes first because its elements
    // need at least the alignment of an int32_t, so the positions stay aligned.
    auto* positions = reinterpret_cast<int32_t*>(static_cast<char*>(scratch) + heapBytes);
    MergeChunks(keys, total, length, chunks, out, heap, positions);
    FreeTracked(scratch, kScratchAllocator);
  }
  __builtin_memcpy(keys, out, static_cast<size_t>(bytes));
  FreeTracked(out, kScratchAllocator);
}

}  // namespace

void ChunkSortInt32Job(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  ChunkSort<int32_t>(*static_cast<const ChunkSortData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(ChunkSortInt32Job)

void ChunkSortUInt64Job(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  ChunkSort<uint64_t>(*static_cast<const ChunkSortData*>(jobData), ranges, jobIndex);
}
KERNLIB_KERNEL_ENTRY(ChunkSortUInt64Job)

void ChunkMergeInt32Job(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  ChunkMerge<int32_t>(*static_cast<const ChunkMergeData*>(jobData));
}
KERNLIB_KERNEL_ENTRY(ChunkMergeInt32Job)

void ChunkMergeUInt64Job(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  ChunkMerge<uint64_t>(*static_cast<const ChunkMergeData*>(jobData));
}
KERNLIB_KERNEL_ENTRY(ChunkMergeUInt64Job)

KERNLIB_ISA_END
