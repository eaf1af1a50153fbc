#pragma once

#include <cstdint>

// Stops a walk that keeps stepping to the frame it is on: a step whose
// address equals its return address may repeat `maxRecursion` + 1 times in a
// row, and the next such step ends the walk. 0 or less never stops it.
class EndlessStackRule {
 public:
  explicit EndlessStackRule(int32_t maxRecursion) : maxRecursion_(maxRecursion) {}

  // False when the walk must stop at this step.
  bool Accept(uint64_t pc, uint64_t returnAddress) {
    if (pc != returnAddress) {
      repeats_ = 0;
      return true;
    }
    if (maxRecursion_ > 0 && repeats_ > maxRecursion_) return false;
    ++repeats_;
    return true;
  }

 private:
  int32_t maxRecursion_;
  int32_t repeats_ = 0;
};
