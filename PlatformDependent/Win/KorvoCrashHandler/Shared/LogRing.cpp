#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LogRing.h"

#include <algorithm>

LogRing::LogRing() : entries_(kMemLogRing) {
  entries_.Reserve(kDefaultLogRingSlots);
  for (uint32_t i = 0; i < kDefaultLogRingSlots; ++i) entries_.PushBack(LogMessage());
}

void LogRing::Store(const LogMessage& message) {
  ReentrantLockScope scope(lock_);
  if (entries_.size() == 0) return;
  LogMessage& slot = entries_[pos_];
  slot.message = message.message;
  slot.timestamp = message.timestamp;
  slot.frameCount = message.frameCount;
  slot.type = message.type;
  if (static_cast<size_t>(++pos_) == entries_.size()) {
    pos_ = 0;
    wrapped_ = true;
  }
}

uint32_t LogRing::SlotCount() {
  ReentrantLockScope scope(lock_);
  return static_cast<uint32_t>(entries_.size());
}

DynamicArray<LogMessage> SnapshotLogBuffer(LogRing& ring) {
  ReentrantLockScope scope(ring.lock_);
  DynamicArray<LogMessage> messages(ring.label_);
  const size_t slots = ring.entries_.size();
  const size_t pos = static_cast<size_t>(ring.pos_);
  if (ring.wrapped_) {
    for (size_t i = pos; i < slots; ++i) messages.PushBack(ring.entries_[i]);
  }
  for (size_t i = 0; i < pos; ++i) messages.PushBack(ring.entries_[i]);
  return messages;
}

void ResizeLogBuffer(LogRing& ring, uint32_t slots) {
  ReentrantLockScope scope(ring.lock_);
  if (slots == ring.entries_.size()) return;
  const size_t count = std::min(slots, kMaxLogRingSlots);
  DynamicArray<LogMessage> kept = SnapshotLogBuffer(ring);
  const size_t written = std::min(kept.size(), count);

  ring.entries_.ClearAndDeallocate();
  ring.entries_.Reserve(count);
  for (size_t i = kept.size() - written; i < kept.size(); ++i) ring.entries_.PushBack(kept[i]);
  for (size_t i = written; i < count; ++i) ring.entries_.PushBack(LogMessage());

  ring.wrapped_ = written == count;
  ring.pos_ = ring.wrapped_ ? 0 : static_cast<int32_t>(written);
}
