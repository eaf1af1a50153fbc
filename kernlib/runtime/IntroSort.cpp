/*
 * Sorts int32 and uint64 keys ascending in place through shared templates. IntroSort partitions
 * until a range has at most 16 keys, which small sorts finish, or until the depth budget runs out,
 * when HeapSort takes over and bounds the worst case. The exported functions are thin wrappers
 * that fix the key type.
 */
#include "kernlib/runtime/IntroSort.h"

KERNLIB_ISA_BEGIN
namespace {

template <typename Key>
inline void Swap(Key* keys, int32_t a, int32_t b) {
  const Key t = keys[a];
  keys[a] = keys[b];
  keys[b] = t;
}

// Leaves the smaller key at a.
template <typename Key>
inline void CompareSwap(Key* keys, int32_t a, int32_t b) {
  if (keys[b] < keys[a]) Swap(keys, a, b);
}

template <typename Key>
void InsertionSort(Key* keys, int32_t first, int32_t last) {
  for (int32_t i = first + 1; i <= last; ++i) {
    const Key key = keys[i];
    int32_t j = i - 1;
    // A key below the first one shifts the whole sorted prefix, so this branch needs the bound
    // check.
    if (key < keys[first]) {
      for (; j >= first; --j) keys[j + 1] = keys[j];
    } else {
      // keys[first] <= key stops the scan without a bound check.
      for (; key < keys[j]; --j) keys[j + 1] = keys[j];
    }
    keys[j + 1] = key;
  }
}

// Sift-down of the max-heap whose root is keys[first] and whose node n
// (0-based) is keys[first + n].
template <typename Key>
void SiftDown(Key* keys, int32_t first, int32_t node, int32_t count) {
  // The key is held aside while larger children move up, and is written once into the final gap.
  const Key key = keys[first + node];
  for (;;) {
    int32_t child = 2 * node + 1;
    if (child >= count) break;
    // Picks the larger child; the bound test covers a node with no right child.
    if (child + 1 < count && keys[first + child] < keys[first + child + 1]) ++child;
    if (!(key < keys[first + child])) break;
    keys[first + node] = keys[first + child];
    node = child;
  }
  keys[first + node] = key;
}

template <typename Key>
void HeapSort(Key* keys, int32_t first, int32_t last) {
  const int32_t count = last - first + 1;
  // Starts at the last parent: with 17 keys that is node 7, as nodes 8 to 16 are leaves.
  for (int32_t node = count / 2 - 1; node >= 0; --node) SiftDown(keys, first, node, count);
  for (int32_t end = count - 1; end > 0; --end) {
    Swap(keys, first, first + end);
    SiftDown(keys, first, 0, end);
  }
}

template <typename Key>
void IntroSort(Key* keys, int32_t first, int32_t last, int32_t depth) {
  while (last > first) {
    const int32_t count = last - first + 1;
    if (count <= 16) {
      if (count == 2) {
        CompareSwap(keys, first, last);
      } else if (count == 3) {
        CompareSwap(keys, first, first + 1);
        CompareSwap(keys, first, last);
        CompareSwap(keys, first + 1, last);
      } else {
        InsertionSort(keys, first, last);
      }
      return;
    }
    if (depth == 0) {
      HeapSort(keys, first, last);
      return;
    }
    const int32_t mid = first + (last - first) / 2;
    CompareSwap(keys, first, mid);
    CompareSwap(keys, first, last);
    CompareSwap(keys, mid, last);
    const Key pivot = keys[mid];
    // keys[last] is already at least the pivot, so the pivot is parked just before it.
    Swap(keys, mid, last - 1);
    // keys[first] <= pivot and the pivot at last - 1 stop both scans.
    int32_t i = first;
    int32_t j = last - 1;
    // Both scans also stop on keys equal to the pivot, which keeps duplicates balanced: 17 equal
    // keys split 8 and 8 around it.
    for (;;) {
      while (keys[++i] < pivot) {
      }
      while (pivot < keys[--j]) {
      }
      if (i >= j) break;
      Swap(keys, i, j);
    }
    Swap(keys, i, last - 1);
    --depth;
    // Recurses into the right part while the loop continues with the left, both on the reduced
    // budget.
    IntroSort(keys, i + 1, last, depth);
    last = i - 1;
  }
}

}  // namespace

void IntroSortInt32(int32_t* keys, int32_t first, int32_t last, int32_t depth) {
  IntroSort(keys, first, last, depth);
}

void IntroSortUInt64(uint64_t* keys, int32_t first, int32_t last, int32_t depth) {
  IntroSort(keys, first, last, depth);
}

void HeapSortInt32(int32_t* keys, int32_t first, int32_t last) { HeapSort(keys, first, last); }

void HeapSortUInt64(uint64_t* keys, int32_t first, int32_t last) { HeapSort(keys, first, last); }

int32_t IntroSortDepthBudget(int32_t count) {
  // 1000 keys give 2 * 9 = 18. The guard matters because __builtin_clz is undefined for 0.
  return count > 0 ? 2 * (31 - __builtin_clz(static_cast<uint32_t>(count))) : 0;
}

KERNLIB_ISA_END
