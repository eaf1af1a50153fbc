#include "Runtime/VirtualFileSystem/QueuedReadList.h"

namespace {

constexpr uintptr_t kEmpty = 2;
constexpr uintptr_t kTaking = 1;

uintptr_t Word(QueuedRead* record) { return reinterpret_cast<uintptr_t>(record); }
QueuedRead* Record(uintptr_t word) { return reinterpret_cast<QueuedRead*>(word); }

}  // namespace

QueuedReadList::QueuedReadList() {
  head_.store(kEmpty);
  tail_.store(nullptr);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void QueuedReadList::Push(QueuedRead* record) {
  record->next.store(nullptr, std::memory_order_relaxed);
  QueuedRead* previous = tail_.exchange(record);
  if (previous != nullptr)
    previous->next.store(record, std::memory_order_release);
  else
    head_.store(Word(record), std::memory_order_release);
}

QueuedRead* QueuedReadList::Take() {
  const uintptr_t head = head_.fetch_or(kTaking, std::memory_order_acquire);
  if (head & (kTaking | kEmpty)) return nullptr;
  QueuedRead* first = Record(head);
  if (QueuedRead* next = first->next.load(std::memory_order_acquire)) {
    head_.store(Word(next), std::memory_order_release);
    return first;
  }
  QueuedRead* expectedTail = first;
  if (tail_.compare_exchange_strong(expectedTail, nullptr)) {
    // A producer that found the list empty meanwhile has stored its record
    // as the head; that value stays.
    uintptr_t expectedHead = head | kTaking;
    head_.compare_exchange_strong(expectedHead, kEmpty);
    return first;
  }
  // A producer has replaced the tail but not linked its record yet.
  if (QueuedRead* next = first->next.load(std::memory_order_acquire)) {
    head_.store(Word(next), std::memory_order_release);
    return first;
  }
  head_.store(head, std::memory_order_release);
  return nullptr;
}
