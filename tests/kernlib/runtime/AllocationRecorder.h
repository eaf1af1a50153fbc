#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/LibraryStatics.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// One call the library made into an allocator: the engine's tracked
// allocation, or a custom allocator entry of the table.
struct AllocationEvent {
  enum Kind { kEngineMalloc, kEngineFree, kCustom };
  Kind kind;
  void* pointer;                      // engine: the block; custom: the request's pointer field
  uint32_t word;                      // engine allocator word
  AllocationBlock block;              // custom: the request as received
  std::vector<uint8_t> watchedBytes;  // the watched record at that moment
};

// Records, in order, every engine allocation and free and every request to
// the custom allocators it registers, with a snapshot of one watched record
// at each. The recording custom allocator serves from the C heap.
class AllocationRecorder {
 public:
  explicit AllocationRecorder(korvo::test::EngineHost& host) : host_(host) {
    host_.SetAllocationObserver([this](const korvo::test::EngineHost::AllocationCall& call) {
      if (call.function == korvo::test::EngineHost::AllocationFunction::Malloc) return;
      AllocationEvent event =
          Snapshot(call.function == korvo::test::EngineHost::AllocationFunction::FreeTracked
                       ? AllocationEvent::kEngineFree
                       : AllocationEvent::kEngineMalloc);
      event.pointer = call.pointer;
      event.word = call.allocator;
      events.push_back(event);
    });
  }
  ~AllocationRecorder() {
    host_.SetAllocationObserver(nullptr);
    for (uint16_t index : registered_) Table()[index] = {};
  }

  static CustomAllocatorEntry* Table() {
    return static_cast<CustomAllocatorEntry*>(gLibraryStatics.customAllocatorTable);
  }
  void RegisterCustom(uint16_t index, CustomAllocatorFunction function, void* state) {
    Table()[index] = {function, state};
    registered_.push_back(index);
  }
  void RegisterRecordingCustom(uint16_t index) { RegisterCustom(index, &Serve, this); }

  void Watch(const void* record, size_t bytes) {
    watched_ = static_cast<const uint8_t*>(record);
    watchedBytes_ = bytes;
  }
  void Clear() { events.clear(); }

  std::vector<AllocationEvent> events;
  int32_t customResult = 0;  // what the recording custom allocator answers

 private:
  AllocationEvent Snapshot(AllocationEvent::Kind kind) const {
    AllocationEvent event = {};
    event.kind = kind;
    if (watched_ != nullptr) event.watchedBytes.assign(watched_, watched_ + watchedBytes_);
    return event;
  }

  static int32_t Serve(void* state, AllocationBlock* block) {
    AllocationRecorder& self = *static_cast<AllocationRecorder*>(state);
    AllocationEvent event = self.Snapshot(AllocationEvent::kCustom);
    event.pointer = block->pointer;
    event.block = *block;
    self.events.push_back(event);
    if (self.customResult != 0) return self.customResult;
    if (block->pointer == nullptr) {
      const size_t bytes = size_t(int64_t(block->items) * block->bytesPerItem);
      block->pointer = bytes == 0 ? nullptr : std::aligned_alloc(64, (bytes + 63) / 64 * 64);
      block->allocatedItems = block->items;
      return 0;
    }
    if (block->items != 0) return -1;
    std::free(block->pointer);
    block->pointer = nullptr;
    block->allocatedItems = 0;
    return 0;
  }

  korvo::test::EngineHost& host_;
  const uint8_t* watched_ = nullptr;
  size_t watchedBytes_ = 0;
  std::vector<uint16_t> registered_;
};

KERNLIB_ISA_END
