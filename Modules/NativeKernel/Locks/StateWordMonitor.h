#pragma once

#include <atomic>
#include <cstdint>

// How a spinning thread rests while it watches a lock's state word: arm a
// watch on the word, then wait until the word is written or a number of
// processor cycles has passed, whichever comes first.
class StateWordMonitor {
 public:
  virtual ~StateWordMonitor() = default;
  virtual void Arm(const std::atomic<uint32_t>* word) = 0;
  virtual void Wait(uint32_t tscCycles) = 0;
};
