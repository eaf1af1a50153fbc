#pragma once

#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// The slot of an instance index, or -1 when the index has none: outside the
// map, unmapped, or mapped past the slot count.
int32_t SlotOfInstance(const InstanceDataStore& store, int32_t instanceIndex);

// Frees a material list the record owns (through its reference; custom
// allocators through their table). The record itself is left as it is.
void FreeOwnedMaterialList(MaterialListRecord* record);

// Writes every reset value into `slot`, freeing its owned material list
// first. The handle, the renderer id and the instance index are a live
// slot's and stay.
void ResetInstanceSlot(InstanceDataStore* store, int32_t slot);

// Appends a slot for `instanceIndex`, growing the instance -> slot map as
// needed; the new slot holds the reset values, renderer id 0, handle -1 and
// clear per-slot flags. -1 (nothing changed) when the map cannot grow.
int32_t AllocateInstanceSlot(InstanceDataStore* store, int32_t instanceIndex);

// Removes the slot of a live `instanceIndex` by moving the last slot into
// it.
void RemoveInstanceSlot(InstanceDataStore* store, int32_t instanceIndex);

KERNLIB_ISA_END
