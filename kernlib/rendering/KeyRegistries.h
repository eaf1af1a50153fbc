#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/IndexAllocator.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/UnsafeConcurrentHashTable.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Appends to `output` the id of every item (a MaterialListRecord) holding a
// value of `references`; ids[k] is item k's id.
void CollectReferencingIds(const UnsafeArrayList* references, const UnsafeArrayList* items,
                           const uint64_t* const* ids, UnsafeArrayList* output);

// Gives every key of `keyLists` (lists of 64-bit keys, visited in order) a
// slot: its own when `map` holds it, else the last free slot or the next one
// past the records. `slots` gets one per key; both record lists (LOD group
// records and LOD camera records) end with one record per slot. Returns the
// sum of the int32 at byte 8 of the group records of the keys the map held
// before the call.
int32_t AssignKeySlots(const UnsafeArrayList* keyLists, UnsafeArrayList* groupRecords, UnsafeArrayList* cameraRecords,
                       const UnsafeConcurrentHashTableRef* map, UnsafeArrayList* freeSlots, int32_t* slots);

// One registered key: its value, whether it is active, and a list of
// 16-bit items of its own.
struct ShortIdRecord {
  uint32_t key;
  int32_t value;
  uint8_t active;
  uint8_t zero[7];
  UnsafeArrayList items;
};
static_assert(sizeof(ShortIdRecord) == 40, "engine layout");
static_assert(offsetof(ShortIdRecord, items) == 16, "engine layout");

struct ShortIdRegistry {
  IndexAllocator ids;                   // 0
  uint8_t unread72[72];
  UnsafeArrayList* records;             // 144: ShortIdRecords by id
  uint64_t unread152;
  UnsafeConcurrentHashTable* idOfKey;   // 160: uint32 key -> uint16 id
  AllocatorRef idOfKeyAllocator;        // 168
};
static_assert(offsetof(ShortIdRegistry, records) == 144, "engine layout");
static_assert(offsetof(ShortIdRegistry, idOfKey) == 160, "engine layout");
static_assert(offsetof(ShortIdRegistry, idOfKeyAllocator) == 168, "engine layout");

// An input record of AssignShortIds: 32 bytes carried over, then a key and
// a value.
struct ShortIdRequest {
  uint8_t carried[32];
  uint32_t key;
  int32_t value;
};
static_assert(sizeof(ShortIdRequest) == 40, "engine layout");

struct ShortIdAssignment {
  uint8_t carried[32];
  uint16_t id;
  uint16_t zero;
  int32_t value;
};
static_assert(sizeof(ShortIdAssignment) == 40, "engine layout");

// The short id of every request's key (registered on first sight), one
// assignment per request; *mask gets bit (id & 63) of every id.
void AssignShortIds(ShortIdRegistry* registry, const UnsafeArrayList* requests, ShortIdAssignment* assignments,
                    uint64_t* mask);

KERNLIB_ISA_END
