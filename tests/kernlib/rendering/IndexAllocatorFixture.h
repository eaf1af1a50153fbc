#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "kernlib/rendering/IndexAllocator.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// The engine's instance index allocators: the global one and 64 per-type
// ones, all fresh, their lists on the engine's long-lived allocator. Frees
// what the library grew through the active engine host when it ends.
class IndexAllocatorsFixture {
 public:
  IndexAllocatorsFixture() : counters_(1 + InstanceIndexAllocators::kTypes), perType_(InstanceIndexAllocators::kTypes) {
    Init(&record_.global, &counters_[0]);
    for (int32_t t = 0; t < InstanceIndexAllocators::kTypes; ++t) Init(&perType_[t], &counters_[1 + t]);
    record_.perType = perType_.data();
  }
  ~IndexAllocatorsFixture() {
    Free(&record_.global);
    for (IndexAllocator& allocator : perType_) Free(&allocator);
  }
  IndexAllocatorsFixture(const IndexAllocatorsFixture&) = delete;
  IndexAllocatorsFixture& operator=(const IndexAllocatorsFixture&) = delete;

  InstanceIndexAllocators* Record() { return &record_; }
  IndexAllocator* Global() { return &record_.global; }
  IndexAllocator* OfType(int32_t type) { return &perType_[type]; }

 private:
  static void Init(IndexAllocator* allocator, IndexAllocator::Counters* counters) {
    *allocator = {};
    allocator->counters = counters;
    allocator->freeWords.allocator = {4, 0};
    allocator->wordState.allocator = {4, 0};
  }
  static void Free(IndexAllocator* allocator) {
    for (UnsafeArrayList* list : {&allocator->freeWords, &allocator->wordState}) {
      if (list->pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(list->pointer, list->allocator.Word());
    }
  }

  std::vector<IndexAllocator::Counters> counters_;
  InstanceIndexAllocators record_ = {};
  std::vector<IndexAllocator> perType_;
};

// The index allocator as its description reads: next never-used index, a
// stack of {word, free bits} and each word's place on it.
class IndexAllocatorModel {
 public:
  int32_t Take() {
    if (freeCount_ == 0) return next_++;
    Pair& top = stack_.back();
    const int32_t bit = __builtin_ctz(top.bits);
    top.bits &= ~(1u << bit);
    const int32_t index = top.word * 32 + bit;
    if (top.bits == 0) {
      place_.erase(top.word);
      stack_.pop_back();
    }
    --freeCount_;
    return index;
  }
  void Release(int32_t index) {
    const int32_t word = index / 32;
    const uint32_t bit = 1u << (index % 32);
    auto found = place_.find(word);
    if (found != place_.end()) {
      stack_[found->second].bits |= bit;
    } else {
      place_[word] = int32_t(stack_.size());
      stack_.push_back({word, bit});
    }
    ++freeCount_;
  }
  int32_t Next() const { return next_; }
  int32_t FreeCount() const { return freeCount_; }

 private:
  struct Pair {
    int32_t word;
    uint32_t bits;
  };
  int32_t next_ = 0;
  int32_t freeCount_ = 0;
  std::vector<Pair> stack_;
  std::map<int32_t, int32_t> place_;
};

KERNLIB_ISA_END
