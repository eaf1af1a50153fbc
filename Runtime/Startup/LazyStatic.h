#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Startup/InitCleanupNode.h"
#include "Runtime/Strings/MemoryLabel.h"

// A process-wide object created on first use from any thread. It carries its
// own node, so the cleanup pass destroys it however late it was created; its
// init callback, when it has one, creates it during the init pass.
class LazyStatic {
 public:
  // Builds the value in a block of the requested size and returns it.
  using Constructor = void* (*)(void* block, MemoryLabel label);

  LazyStatic(MemoryLabel label, int32_t priority, InitCleanupNode::Callback init, InitCleanupNode::Callback cleanup,
             InitCleanupList& list = ProcessInitCleanupList());
  ~LazyStatic();
  LazyStatic(const LazyStatic&) = delete;
  LazyStatic& operator=(const LazyStatic&) = delete;

  void* GetOrCreate(size_t size, Constructor constructor);

  // Null until created.
  void* value() const { return value_.load(std::memory_order_acquire); }
  // Takes the value out for a cleanup callback to destroy.
  void* TakeValue() { return value_.exchange(nullptr, std::memory_order_acq_rel); }
  MemoryLabel label() const { return label_; }
  const InitCleanupNode& node() const { return node_; }

  // The cleanup of plain values: frees the block and clears the value.
  static void DestroyLazyValue(void* lazyStatic);

 private:
  static constexpr int64_t kSpinHeld = -15;

  void LockSpin();

  std::atomic<void*> value_{nullptr};
  MemoryLabel label_;
  uint8_t alignment_ = 16;
  InitCleanupNode node_;
  std::atomic<int64_t> spin_{0};
  InitCleanupList& list_;
};
