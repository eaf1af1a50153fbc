#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo::test {

// How the engine splits a job's index space into work-stealing ranges.
struct RangeShape {
  // Items per range before the other limits apply.
  int32_t batchSize = 1;
  // No range crosses a multiple of 64 (jobs that gather a range into one word).
  bool within64ItemBlocks = false;
  // No range holds more than 128 items (jobs with a 128-entry buffer).
  bool atMost128Items = false;
  // 0 hands the ranges out in ascending order; any other value shuffles them
  // with this seed.
  uint32_t shuffleSeed = 0;
};

// The engine's JobRangeRecord for one run of a parallel job: hands every index
// of [0, length) to exactly one GetWorkStealingRange call, from any number of
// job threads. Kernels receive Record() and pass it back unchanged.
//
// The ranges are dealt into one share per job thread: a job index takes the
// ranges of its own share in order and, once it is empty, moves the back half
// of another's into its own. One counter shared by all would put a cache
// miss into every request, a cost of the host and not of the kernels.
class WorkStealingRanges {
 public:
  // GetWorkStealingRange's "no more work": zero only in the low byte, so a
  // kernel that reads more than the low byte takes it for "more work".
  static constexpr uint32_t kFalse = 0x100;

  // With one thread (or job index 0 alone) the ranges come in their order.
  WorkStealingRanges(int32_t length, const RangeShape& shape, int32_t threads = 1);
  WorkStealingRanges(const WorkStealingRanges&) = delete;
  WorkStealingRanges& operator=(const WorkStealingRanges&) = delete;

  // The record handed to kernels; its first 16 bytes are the engine's own,
  // the pointer at offset 16 is the per-job-index {begin, end} table that
  // TrackTransformChangesJob reads (null unless set).
  void* Record() { return &record_; }
  void SetJobIndexRanges(const int32_t* beginEndPairs) { record_.jobIndexRanges = beginEndPairs; }

  static WorkStealingRanges& FromRecord(void* record);

  // The next range for `jobIndex`; false once all are handed out. A job
  // index that asks again after being told false has misread the answer: that
  // is recorded as an error and unwinds the kernel.
  bool Next(int32_t jobIndex, int32_t* begin, int32_t* end);

  struct Range {
    int32_t begin;
    int32_t end;
  };
  const std::vector<Range>& Ranges() const { return ranges_; }

 private:
  struct RecordLayout {
    uint64_t engineFields[2];
    const int32_t* jobIndexRanges;
    WorkStealingRanges* owner;
  };

  // Ranges [next, end) of Ranges() not handed out yet: next in the low
  // half, end in the high half of one word, so that the owner taking the
  // next and a thief taking the back half agree.
  struct alignas(64) Share {
    std::atomic<uint64_t> span{0};
  };
  static uint64_t Span(uint32_t next, uint32_t end) { return uint64_t(end) << 32 | next; }

  bool TakeNext(Share& share, uint32_t* index);
  bool Steal(Share& victim, Share* own, uint32_t* index);

  RecordLayout record_;
  std::vector<Range> ranges_;
  std::vector<Share> shares_;
  std::vector<std::atomic<uint8_t>> toldNoMoreWork_;
};

}  // namespace korvo::test
