/*
 * Hands out free entry indexes to job threads and takes unused ones back. A thread first pops its
 * own cell's chain, which is linked through the next array, then claims a run of 16 from the
 * shared top counter, and last steals from other threads' cells. Negative cell values double as
 * states: swapping a head for the busy value locks the cell briefly, and readers of the cell spin
 * until the new head is stored.
 */
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"

#include "kernlib/runtime/UnsafeConcurrentHashTableOps.h"

KERNLIB_ISA_BEGIN
namespace {

using Table = UnsafeConcurrentHashTable;
using concurrent_table::CompareExchange;

int32_t Exchange(int32_t* at, int32_t value) {
  return __atomic_exchange_n(at, value, __ATOMIC_ACQ_REL);
}

// A cell's value once no thread is unlinking its head.
int32_t ReadSettledCell(int32_t* cell) {
  int32_t value = concurrent_table::Load(cell);
  while (value == Table::kCellBusy) {
    __builtin_ia32_pause();
    value = concurrent_table::Load(cell);
  }
  return value;
}

// Claims `head` off `cell`; false when another thread changed the cell first.
bool TakeHead(ConcurrentTableStorage& storage, int32_t* cell, int32_t head) {
  // The entry's next word is read only after the cell is claimed. Read earlier, it could be stale:
  // another thread might have popped this head and put it back with a different successor.
  if (!CompareExchange(cell, head, Table::kCellBusy)) return false;
  const int32_t following = concurrent_table::LoadRelaxed(&storage.next[head]);
  concurrent_table::StoreRelaxed(&storage.next[head], -1);
  Exchange(cell, following);
  return true;
}

int32_t StealEntry(ConcurrentTableStorage& storage, int32_t threadIndex) {
  const int32_t threads = ThreadIndexCount();
  for (;;) {
    bool refilling = false;
    for (int32_t i = 1; i < threads; ++i) {
      // Starts after the thread's own cell and wraps around: index 2 of 4 visits 3, 0, 1.
      int32_t* cell = storage.table->Cell((threadIndex + i) % threads);
      for (;;) {
        const int32_t head = ReadSettledCell(cell);
        // A refilling thread may soon publish up to 15 entries, so a pass that met one proves
        // nothing about the table being full and is repeated.
        if (head == Table::kCellRefilling) refilling = true;
        if (head < 0) break;
        if (TakeHead(storage, cell, head)) return head;
      }
    }
    if (!refilling) return -1;
  }
}

}  // namespace

namespace concurrent_table {

void GiveBackEntry(ConcurrentTableStorage& storage, int32_t threadIndex, int32_t entry) {
  int32_t* cell = storage.table->Cell(threadIndex);
  for (;;) {
    const int32_t head = ReadSettledCell(cell);
    // The link is written before the exchange, because another thread may steal the entry as soon
    // as the cell names it.
    concurrent_table::StoreRelaxed(&storage.next[entry], head);
    if (CompareExchange(cell, head, entry)) return;
  }
}

}  // namespace concurrent_table

int32_t UnsafeConcurrentHashTable::AllocateEntry(ConcurrentTableStorage& storage,
                                                 int32_t threadIndex) {
  int32_t* cell = storage.table->Cell(threadIndex);
  for (;;) {
    const int32_t head = ReadSettledCell(cell);
    if (head < 0) break;
    if (TakeHead(storage, cell, head)) return head;
  }

  // The top counter is the one shared word of the header an add writes:
  // touched once per refill of 16.
  Exchange(cell, kCellRefilling);
  const int32_t capacity = storage.capacity;
  int32_t* allocated = &storage.table->allocated;
  // Reading first keeps a full table's counter from climbing with every failed add. Racing threads
  // can still push it past the capacity, by at most 16 each.
  if (concurrent_table::LoadRelaxed(allocated) < capacity) {
    const int32_t first = __atomic_fetch_add(allocated, kRefillEntries, __ATOMIC_RELAXED);
    int32_t* next = storage.next;
    if (first < capacity - 1) {
      // With capacity 100 and first 96, taken is 4: entry 96 goes to the caller and the cell gets
      // the chain 97, 98, 99.
      const int32_t taken = capacity - first < kRefillEntries ? capacity - first : kRefillEntries;
      for (int32_t i = first + 1; i < first + taken - 1; ++i) {
        concurrent_table::StoreRelaxed(&next[i], i + 1);
      }
      concurrent_table::StoreRelaxed(&next[first + taken - 1], -1);
      concurrent_table::StoreRelaxed(&next[first], -1);
      Exchange(cell, first + 1);
      return first;
    }
    // The claim reached a single entry, so nothing is left over for the cell.
    if (first == capacity - 1) {
      Exchange(cell, kCellEmpty);
      return first;
    }
  }
  // The refilling mark must go before stealing starts. Two threads that both kept it would each
  // see the other as refilling and loop forever.
  Exchange(cell, kCellEmpty);
  // Full when no cell holds an entry and none is being refilled: the caller
  // is told, and nothing is written.
  return StealEntry(storage, threadIndex);
}

// The instances the kernels use.
#define KERNLIB_CONCURRENT_TABLE_ADD(Rule, ValueSize)                                       \
  template bool UnsafeConcurrentHashTable::AddEntry<Rule, ValueSize>(                       \
      UnsafeConcurrentHashTable*, const Rule::Key&, const void*, bool, uint16_t, uint16_t); \
  template void UnsafeConcurrentHashTable::ResizeStorage<Rule, ValueSize>(                  \
      UnsafeConcurrentHashTable*, int32_t, int64_t, uint16_t, uint16_t);
#define KERNLIB_CONCURRENT_TABLE_ADD_CONCURRENT(Rule, ValueSize)                \
  template bool UnsafeConcurrentHashTable::AddEntryConcurrent<Rule, ValueSize>( \
      ConcurrentTableStorage&, const Rule::Key&, const void*, int32_t);

KERNLIB_CONCURRENT_TABLE_ADD(GoldenKey64, 4)
KERNLIB_CONCURRENT_TABLE_ADD(MaskedKeyU32, 2)
KERNLIB_CONCURRENT_TABLE_ADD(MaskedKeyI16, 8)
KERNLIB_CONCURRENT_TABLE_ADD(FoldedKey64, 2)
KERNLIB_CONCURRENT_TABLE_ADD(GoldenKey64, 8)
KERNLIB_CONCURRENT_TABLE_ADD(GoldenKey64, 112)
KERNLIB_CONCURRENT_TABLE_ADD_CONCURRENT(GoldenKey64, 8)
KERNLIB_CONCURRENT_TABLE_ADD_CONCURRENT(GoldenKey64, 112)
KERNLIB_CONCURRENT_TABLE_ADD_CONCURRENT(GoldenKey64, 1)
template int32_t UnsafeConcurrentHashTable::Remove<GoldenKey64>(UnsafeConcurrentHashTable*,
                                                                const uint64_t&, bool);

#undef KERNLIB_CONCURRENT_TABLE_ADD
#undef KERNLIB_CONCURRENT_TABLE_ADD_CONCURRENT

KERNLIB_ISA_END
