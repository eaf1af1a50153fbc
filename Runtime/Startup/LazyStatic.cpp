/*
 * Creates a value on first request under a spin lock and leaves its destruction to the cleanup
 * pass. The embedded node's userData points back at the object, which is how a callback finds it.
 * GetOrCreate and the passes share the node's done flag.
 */
#include "Runtime/Startup/LazyStatic.h"

#include <malloc.h>
#include <windows.h>

#include <algorithm>

namespace {
constexpr int kPausesBeforeYield = 100;
}

LazyStatic::LazyStatic(MemoryLabel label, int32_t priority, InitCleanupNode::Callback init,
                       InitCleanupNode::Callback cleanup, InitCleanupList& list)
    : label_(label), list_(list) {
  node_.priority = priority;
  node_.userData = this;
  node_.init = init;
  node_.cleanup = cleanup;
  list_.Register(&node_);
}

LazyStatic::~LazyStatic() { list_.Unregister(&node_); }

void LazyStatic::LockSpin() {
  int attempts = 0;
  for (;;) {
    int64_t expected = 0;
    if (spin_.compare_exchange_strong(expected, kSpinHeld, std::memory_order_acquire)) return;
    YieldProcessor();
    if (++attempts == kPausesBeforeYield) {
      SwitchToThread();
      attempts = 0;
    }
  }
}

void* LazyStatic::GetOrCreate(size_t size, Constructor constructor) {
  LockSpin();
  void* result = value_.load(std::memory_order_relaxed);
  if (!result) {
    void* block = _aligned_malloc(size, std::max<size_t>(16, alignment_));
    // Runs with the spin lock held, so the constructor must not request this same value.
    result = constructor(block, label_);
    value_.exchange(result, std::memory_order_acq_rel);
    // Makes the init pass skip this node and the cleanup pass run it.
    node_.done = true;
  }
  spin_.store(0, std::memory_order_release);
  return result;
}

void LazyStatic::DestroyLazyValue(void* lazyStatic) {
  // Frees what the constructor returned, so that must be the block itself; no destructor runs, and
  // a null value is a no-op.
  _aligned_free(static_cast<LazyStatic*>(lazyStatic)->TakeValue());
}
