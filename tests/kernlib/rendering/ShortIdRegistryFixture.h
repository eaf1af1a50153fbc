#pragma once

#include <cstdint>
#include <cstring>

#include "kernlib/rendering/KeyRegistries.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// A fresh ShortIdRegistry as the engine creates it: no ids, an empty record
// list and an empty key map on the engine's long-lived allocator. Frees the
// records' item lists and what the library grew when it ends.
struct ShortIdRegistryFixture {
  explicit ShortIdRegistryFixture(int32_t threads) : map(threads) {
    std::memset(&registry, 0, sizeof(registry));
    registry.ids.counters = &counters;
    registry.ids.freeWords.allocator = kEngineAllocator;
    registry.ids.wordState.allocator = kEngineAllocator;
    records = {nullptr, 0, 0, kEngineAllocator, 0};
    registry.records = &records;
    map.Reserve(8, 4, 2);
    registry.idOfKey = map.table();
    registry.idOfKeyAllocator = kEngineAllocator;
  }
  ~ShortIdRegistryFixture() {
    const auto* all = static_cast<const ShortIdRecord*>(records.pointer);
    for (int32_t r = 0; r < records.length; ++r) {
      if (all[r].items.pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(all[r].items.pointer, 4);
    }
    if (records.pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(records.pointer, 4);
    map.FreeStorage();
  }
  ShortIdRegistryFixture(const ShortIdRegistryFixture&) = delete;
  ShortIdRegistryFixture& operator=(const ShortIdRegistryFixture&) = delete;

  IndexAllocator::Counters counters = {0, 0};
  ConcurrentTableRecord map;
  UnsafeArrayList records;
  ShortIdRegistry registry;
};

KERNLIB_ISA_END
