// The shared arena's allocation across job threads against glibc malloc and
// a thread-local bump pointer, and list appends against std::vector.

// Appends are inline code of the list header: compile them here as the SSE2
// set's, calling that set's ChangeCapacity.
#undef KERNLIB_ISA
#define KERNLIB_ISA sse2

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernlib/runtime/GrowingArenaAllocator.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Dispatch.h"
#include "kernlib/runtime/frame/LibraryStatics.h"
#include "tests/support/EngineHost/EngineHost.h"

namespace {

using kernlib::sse2::AllocationBlock;
using kernlib::sse2::ArenaBlock;
using kernlib::sse2::GrowingArenaAllocator;
using kernlib::sse2::UnsafeArrayList;

constexpr int kMaxThreads = 15;
constexpr int32_t kBytes = 64;
constexpr uint8_t kLog2Alignment = 3;

// One arena shared by every thread of a run. Its single block is address
// space only (the arena never touches what it hands out), large enough that
// a run never grows it.
struct SharedArena {
  void Reset() {
    std::memset(&state, 0, sizeof(state));
    std::memset(&block, 0, sizeof(block));
    block.start = reinterpret_cast<char*>(uintptr_t(1) << 44);
    block.size = int64_t(1) << 39;
    state.blocks = &block;
    state.freesEnabled = 1;
  }
  GrowingArenaAllocator state;
  ArenaBlock block;
};
SharedArena gArena;

AllocationBlock Request() {
  AllocationBlock request = {};
  request.items = 1;
  request.bytesPerItem = kBytes;
  request.log2Alignment = kLog2Alignment;
  return request;
}

void ArenaAllocate(benchmark::State& state) {
  if (state.thread_index() == 0) gArena.Reset();
  for (auto _ : state) {
    AllocationBlock request = Request();
    kernlib::sse2::HandleArenaRequest(&gArena.state, &request);
    benchmark::DoNotOptimize(request.pointer);
  }
}

void ArenaAllocateFree(benchmark::State& state) {
  if (state.thread_index() == 0) gArena.Reset();
  for (auto _ : state) {
    AllocationBlock request = Request();
    kernlib::sse2::HandleArenaRequest(&gArena.state, &request);
    benchmark::DoNotOptimize(request.pointer);
    request.items = 0;
    kernlib::sse2::HandleArenaRequest(&gArena.state, &request);
  }
}

void MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* pointer = std::malloc(kBytes);
    benchmark::DoNotOptimize(pointer);
    std::free(pointer);
  }
}

// The floor: a per-thread bump pointer with the arena's 64-byte rounding.
void ThreadLocalBump(benchmark::State& state) {
  thread_local uintptr_t next = uintptr_t(1) << 44;
  for (auto _ : state) {
    const uintptr_t pointer = (next + 63) & ~uintptr_t(63);
    next = pointer + kBytes;
    benchmark::DoNotOptimize(pointer);
  }
}

BENCHMARK(ArenaAllocate)->DenseThreadRange(1, kMaxThreads)->UseRealTime();
BENCHMARK(ThreadLocalBump)->DenseThreadRange(1, kMaxThreads)->UseRealTime();
BENCHMARK(ArenaAllocateFree)->DenseThreadRange(1, kMaxThreads)->UseRealTime();
BENCHMARK(MallocFree)->DenseThreadRange(1, kMaxThreads)->UseRealTime();

// A custom allocator on the C heap, so that list growth pays what a vector's
// does rather than the test host's bookkeeping.
int32_t HeapAllocator(void*, AllocationBlock* block) {
  if (block->pointer == nullptr) {
    const size_t bytes = size_t(int64_t(block->items) * block->bytesPerItem);
    block->pointer = std::aligned_alloc(64, (bytes + 63) & ~size_t(63));
    block->allocatedItems = block->items;
  } else {
    std::free(block->pointer);
    block->pointer = nullptr;
    block->allocatedItems = 0;
  }
  return 0;
}

constexpr uint16_t kHeapAllocatorIndex = 64;

// Appending n 4-byte items to an empty list and disposing of it, against
// std::vector.
void ListAppend(benchmark::State& state) {
  korvo::test::EngineHost host(korvo::test::EngineHost::Mode::kQuiet);
  kernlib::InitializeLibrary(&korvo::test::EngineHost::Resolve, kernlib::sse2::kKernelSet);
  static_cast<kernlib::sse2::CustomAllocatorEntry*>(
      kernlib::gLibraryStatics.customAllocatorTable)[kHeapAllocatorIndex] = {&HeapAllocator,
                                                                             nullptr};
  const int32_t count = int32_t(state.range(0));
  for (auto _ : state) {
    UnsafeArrayList list = {nullptr, 0, 0, {kHeapAllocatorIndex, 0}, 0};
    for (int32_t i = 0; i < count; ++i) UnsafeArrayList::Append<4, 4>(&list, &i);
    benchmark::DoNotOptimize(list.pointer);
    UnsafeArrayList::ChangeCapacity<4, 4>(&list, &list.allocator, 0);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void VectorPushBack(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  for (auto _ : state) {
    std::vector<int32_t> vector;
    for (int32_t i = 0; i < count; ++i) vector.push_back(i);
    benchmark::DoNotOptimize(vector.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(ListAppend)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(VectorPushBack)->Arg(64)->Arg(4096)->Arg(262144);

}  // namespace
