#pragma once

#include <cstdint>

#include "Modules/NativeKernel/Locks/ReentrantLock.h"
#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"

inline constexpr MemoryLabel kMemLogRing{113};
inline constexpr uint32_t kMaxLogRingSlots = 50;
inline constexpr uint32_t kDefaultLogRingSlots = 10;
inline constexpr size_t kMaxLogMessageBytes = 1024;

// One of the game's log lines. An empty slot holds an empty message and zeros.
struct LogMessage {
  EngineString message;
  uint64_t timestamp = 0;
  uint32_t frameCount = 0;
  int16_t type = 0;

  // The cloud report's form of a line: CrashReportJson.cpp.
  static constexpr const char* kTypeName = "LogMessage";
  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// The game's most recent log lines, oldest overwritten first. It has a lock
// of its own so the crash pipeline can read it while messages keep arriving.
class LogRing {
 public:
  LogRing();
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  // Puts the message into the next slot; a ring without slots drops it.
  void Store(const LogMessage& message);

  uint32_t SlotCount();

 private:
  friend void ResizeLogBuffer(LogRing& ring, uint32_t slots);
  friend DynamicArray<LogMessage> SnapshotLogBuffer(LogRing& ring);

  MemoryLabel label_ = kMemLogRing;
  bool wrapped_ = false;
  int32_t pos_ = 0;
  DynamicArray<LogMessage> entries_;
  ReentrantLock lock_;
};

// Keeps the newest messages that fit in min(slots, 50) slots, oldest first.
void ResizeLogBuffer(LogRing& ring, uint32_t slots);

// Copies of the stored messages, oldest first; empty slots are left out.
DynamicArray<LogMessage> SnapshotLogBuffer(LogRing& ring);
