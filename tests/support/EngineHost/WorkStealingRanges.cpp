/*
 * Cuts [0, length) into ranges once, in the constructor, and then hands them to job threads
 * through one atomic counter. Next needs no lock because ranges_ is only read after construction.
 * Kernels hold just an opaque record, from which FromRecord finds its way back to the object by
 * the stored owner pointer.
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

WorkStealingRanges::WorkStealingRanges(int32_t length, const RangeShape& shape)
    : record_{{kEngineFieldPattern, kEngineFieldPattern}, nullptr, this}, toldNoMoreWork_(kMaxJobIndexes) {
  // A batch of 0 or less would never advance begin, and the loop would not end.
  const int32_t batch = std::max(shape.batchSize, 1);
  for (int32_t begin = 0; begin < length;) {
    int32_t end = std::min(length, begin + batch);
    // With begin 60 and a batch of 10, end drops from 70 to 64, and the next range starts at 64.
    if (shape.within64ItemBlocks) end = std::min(end, (begin / 64 + 1) * 64);
    if (shape.atMost128Items) end = std::min(end, begin + 128);
    ranges_.push_back({begin, end});
    begin = end;
  }
  if (shape.shuffleSeed != 0) {
    std::mt19937 random(shape.shuffleSeed);
    std::shuffle(ranges_.begin(), ranges_.end(), random);
  }
}

WorkStealingRanges& WorkStealingRanges::FromRecord(void* record) {
  return *static_cast<RecordLayout*>(record)->owner;
}

bool WorkStealingRanges::Next(int32_t jobIndex, int32_t* begin, int32_t* end) {
  EngineHost& host = EngineHost::Active();
  if (jobIndex < 0 || jobIndex >= host.ThreadIndexCount() || jobIndex >= kMaxJobIndexes) {
    host.RecordError("GetWorkStealingRange with job index " + std::to_string(jobIndex));
    throw DraskAbortError("EngineHost", "job index out of range");
  }
  // Each caller draws a different index, so no range goes out twice; the counter simply runs on
  // past the end.
  const size_t index = next_.fetch_add(1);
  if (index < ranges_.size()) {
    *begin = ranges_[index].begin;
    *end = ranges_[index].end;
    return true;
  }
  // The first false for a job index sets its flag; a second request finds it set.
  if (toldNoMoreWork_[jobIndex].exchange(1) != 0) {
    host.RecordError("job index " + std::to_string(jobIndex) +
                     " asked for work again after GetWorkStealingRange said there was none");
    throw DraskAbortError("EngineHost", "GetWorkStealingRange called after its false");
  }
  return false;
}

}  // namespace korvo::test
