/*
 * Cuts a job's index space into ranges up front and lets job threads claim them without a lock.
 * Each share is a span of positions in ranges_, packed into one atomic word and claimed from by
 * compare-and-swap, so a position goes to one caller only. Next tries the caller's own share, then
 * steals from the others in turn, and reports misuse to the active EngineHost.
 */
#include "tests/support/EngineHost/WorkStealingRanges.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

#include "tests/support/EngineHost/EngineHost.h"

namespace korvo::test {
namespace {

constexpr uint64_t kEngineFieldPattern = 0x5A5A5A5A5A5A5A5Aull;
constexpr int32_t kMaxJobIndexes = 256;

}  // namespace

WorkStealingRanges::WorkStealingRanges(int32_t length, const RangeShape& shape, int32_t threads)
    : record_{{kEngineFieldPattern, kEngineFieldPattern}, nullptr, this},
      shares_(size_t(std::max(threads, 1))),
      toldNoMoreWork_(kMaxJobIndexes) {
  const int32_t batch = std::max(shape.batchSize, 1);
  // A batch is counted from where the last range ended, not from a fixed grid: length 120 with
  // batches of 50 inside 64-item blocks gives [0, 50), [50, 64), [64, 114) and [114, 120). A
  // length of zero or less gives no ranges.
  for (int32_t begin = 0; begin < length;) {
    int32_t end = std::min(length, begin + batch);
    if (shape.within64ItemBlocks) end = std::min(end, (begin / 64 + 1) * 64);
    if (shape.atMost128Items) end = std::min(end, begin + 128);
    ranges_.push_back({begin, end});
    begin = end;
  }
  if (shape.shuffleSeed != 0) {
    std::mt19937 random(shape.shuffleSeed);
    std::shuffle(ranges_.begin(), ranges_.end(), random);
  }
  for (size_t s = 0; s < shares_.size(); ++s) {
    // Ten ranges over 4 shares split at 0, 2, 5, 7 and 10, so the spans meet without gaps.
    shares_[s].span = Span(uint32_t(ranges_.size() * s / shares_.size()),
                           uint32_t(ranges_.size() * (s + 1) / shares_.size()));
  }
}

bool WorkStealingRanges::TakeNext(Share& share, uint32_t* index) {
  uint64_t span = share.span.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t next = uint32_t(span);
    const uint32_t end = uint32_t(span >> 32);
    if (next >= end) return false;
    // A failed exchange reloads span, so the next pass tests fresh bounds.
    if (share.span.compare_exchange_weak(span, Span(next + 1, end))) {
      *index = next;
      return true;
    }
  }
}

// Takes the back half of `victim` (its last range when `own` is null) and
// keeps what it does not hand out now in `own`.
bool WorkStealingRanges::Steal(Share& victim, Share* own, uint32_t* index) {
  uint64_t span = victim.span.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t next = uint32_t(span);
    const uint32_t end = uint32_t(span >> 32);
    if (next >= end) return false;
    const uint32_t middle = own != nullptr ? next + (end - next) / 2 : end - 1;
    if (victim.span.compare_exchange_weak(span, Span(next, middle))) {
      // A plain store is enough because own is empty here and thieves leave empty shares alone.
      // From [4, 10) the victim keeps [4, 7), 7 is handed out and [8, 10) lands here. Until the
      // store these ranges are in no share, so another thread may be told there is no work; this
      // one still runs them.
      if (own != nullptr) own->span.store(Span(middle + 1, end));
      *index = middle;
      return true;
    }
  }
}

WorkStealingRanges& WorkStealingRanges::FromRecord(void* record) {
  return *static_cast<RecordLayout*>(record)->owner;
}

bool WorkStealingRanges::Next(int32_t jobIndex, int32_t* begin, int32_t* end) {
  EngineHost& host = EngineHost::Active();
  // toldNoMoreWork_ has kMaxJobIndexes entries, so that bound applies even when the host's count
  // is higher.
  if (jobIndex < 0 || jobIndex >= host.ThreadIndexCount() || jobIndex >= kMaxJobIndexes) {
    host.RecordError("GetWorkStealingRange with job index " + std::to_string(jobIndex));
    throw DraskAbortError("EngineHost", "job index out of range");
  }
  const size_t shares = shares_.size();
  // A job index beyond the shares has none of its own to refill.
  Share* own = size_t(jobIndex) < shares ? &shares_[size_t(jobIndex)] : nullptr;
  uint32_t index = 0;
  bool found = TakeNext(shares_[size_t(jobIndex) % shares], &index);
  // With 4 shares, job index 2 tries 3, 0 and 1, so thieves start at different victims.
  for (size_t i = 1; i < shares && !found; ++i) found = Steal(shares_[(size_t(jobIndex) + i) % shares], own, &index);
  if (found) {
    *begin = ranges_[index].begin;
    *end = ranges_[index].end;
    return true;
  }
  if (toldNoMoreWork_[jobIndex].exchange(1) != 0) {
    host.RecordError("job index " + std::to_string(jobIndex) +
                     " asked for work again after GetWorkStealingRange said there was none");
    throw DraskAbortError("EngineHost", "GetWorkStealingRange called after its false");
  }
  return false;
}

}  // namespace korvo::test
