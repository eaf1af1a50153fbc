/*
 * Each acquire and release changes the packed counters in one atomic step, and the value it
 * replaced decides whether the thread sleeps or wakes others. Ownership is passed on: a woken
 * thread is already counted as the holder and doesn't compete again. Because the semaphores count,
 * a signal sent before its waiter sleeps isn't lost.
 */
#include "Runtime/VirtualFileSystem/ReaderWriterLock.h"

namespace {
constexpr int kWaitingShift = 21;
constexpr int kWriterShift = 42;
constexpr uint64_t kFieldMask = (uint64_t(1) << 21) - 1;
constexpr uint64_t kReaderOne = 1;
constexpr uint64_t kWaitingOne = uint64_t(1) << kWaitingShift;
constexpr uint64_t kWriterOne = uint64_t(1) << kWriterShift;
constexpr uint64_t kWriterMask = ~uint64_t(0) << kWriterShift;

uint64_t Readers(uint64_t state) { return state & kFieldMask; }
uint64_t WaitingReaders(uint64_t state) { return (state >> kWaitingShift) & kFieldMask; }
uint64_t Writers(uint64_t state) { return state >> kWriterShift; }

// Adds one to a 21-bit field without carrying into the next field.
uint64_t IncrementField(uint64_t state, int shift) {
  // The mask drops the carry, so a full field wraps to 0 and its neighbour stays intact.
  uint64_t field = ((state >> shift) + 1) & kFieldMask;
  return (state & ~(kFieldMask << shift)) | (field << shift);
}

uint64_t DecrementField(uint64_t state, int shift) {
  uint64_t field = ((state >> shift) - 1) & kFieldMask;
  return (state & ~(kFieldMask << shift)) | (field << shift);
}
}  // namespace

void ReaderWriterLock::AcquireShared() {
  uint64_t before = state_.load(std::memory_order_relaxed);
  uint64_t after;
  do {
    // A writer that is merely waiting also sends new readers to the waiting field, so a stream of
    // readers can't hold it off forever.
    after = (before & kWriterMask) ? IncrementField(before, kWaitingShift) : IncrementField(before, 0);
  } while (!state_.compare_exchange_weak(before, after, std::memory_order_acquire));
  if (before & kWriterMask) readersWait_.Wait();
}

void ReaderWriterLock::ReleaseShared() {
  uint64_t before = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(before, DecrementField(before, 0), std::memory_order_release)) {
  }
  // Only the last active reader wakes a writer, and just one.
  if (Readers(before) == 1 && (before & kWriterMask)) writersWait_.Signal();
}

void ReaderWriterLock::AcquireExclusive() {
  uint64_t before = state_.fetch_add(kWriterOne, std::memory_order_acquire);
  // The writer is counted before it waits, which is what makes later readers queue behind it.
  if (Readers(before) != 0 || Writers(before) != 0) writersWait_.Wait();
}

void ReaderWriterLock::ReleaseExclusive() {
  // Readers that queued behind this writer go first, all at once; only
  // when none queued does the next writer get its turn.
  uint64_t before = state_.load(std::memory_order_relaxed);
  uint64_t after;
  uint64_t waking;
  do {
    after = before - kWriterOne;
    waking = WaitingReaders(before);
    // Turns all waiting readers into active ones in the same step. With 2 writers and 3 waiting
    // readers, the state becomes 1 writer, 3 active and 0 waiting; the last of the three then
    // wakes the remaining writer in ReleaseShared.
    if (waking != 0) after = (after & kWriterMask) | waking;
  } while (!state_.compare_exchange_weak(before, after, std::memory_order_release));
  if (waking != 0) {
    for (uint64_t i = 0; i < waking; ++i) readersWait_.Signal();
  } else if (Writers(after) != 0) {
    writersWait_.Signal();
  }
}
