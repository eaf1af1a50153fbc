/*
 * Takes and returns free records without a lock. Push and Pop both read the whole top word, build
 * its successor and retry the compare-exchange with the value just seen until no other thread came
 * in between.
 */
#include "Runtime/VirtualFileSystem/AsyncReadPool.h"

AsyncReadPool::TopWord AsyncReadPool::Pack(QueuedRead* first, uint64_t counter) {
  return (static_cast<TopWord>(counter) << 64) | reinterpret_cast<uintptr_t>(first);
}

QueuedRead* AsyncReadPool::FirstOf(TopWord top) { return reinterpret_cast<QueuedRead*>(static_cast<uintptr_t>(top)); }

uint64_t AsyncReadPool::CounterOf(TopWord top) { return static_cast<uint64_t>(top >> 64); }

// One double-width compare-exchange reads both halves together.
AsyncReadPool::TopWord AsyncReadPool::LoadTop() { return __sync_val_compare_and_swap(&top_, 0, 0); }

void AsyncReadPool::Push(QueuedRead* record) {
  TopWord top = LoadTop();
  for (;;) {
    record->next.store(FirstOf(top), std::memory_order_relaxed);
    const TopWord seen = __sync_val_compare_and_swap(&top_, top, Pack(record, CounterOf(top) + 1));
    if (seen == top) return;
    top = seen;
  }
}

QueuedRead* AsyncReadPool::Pop() {
  TopWord top = LoadTop();
  for (;;) {
    QueuedRead* first = FirstOf(top);
    if (first == nullptr) return nullptr;
    // Another thread may pop `first` and change its next in the meantime; the counter then differs
    // and the stale link is dropped. Records must therefore stay allocated while other threads can
    // still read them.
    const TopWord seen =
        __sync_val_compare_and_swap(&top_, top, Pack(first->next.load(std::memory_order_relaxed), CounterOf(top) + 1));
    if (seen == top) return first;
    top = seen;
  }
}
