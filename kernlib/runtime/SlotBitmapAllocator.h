/*
 * Declares the record of a fixed-slot allocator and its single entry point, where a block with a
 * null pointer asks for a slot and one with a pointer gives its slot back.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Fixed-size slots tracked by an occupancy bitmap, under a byte budget.
// One thread at a time. Layout is the engine's.
struct SlotBitmapAllocator {
  // The bitmap covers at most 1023 * 32 = 32,736 slots.
  static constexpr int kMaxWords = 1023;

  uint64_t unread0;
  char* base;
  uint8_t unread1[24];
  int32_t log2SlotSize;
  uint32_t unread2;
  uint16_t wordsInUse;
  uint16_t unread3;
  // Bit b of word w stands for slot w * 32 + b, set while taken.
  uint32_t occupancy[kMaxWords];
  int64_t budget;
  int64_t bytesInUse;
};
static_assert(offsetof(SlotBitmapAllocator, base) == 8, "slot bitmap layout");
static_assert(offsetof(SlotBitmapAllocator, log2SlotSize) == 40, "slot bitmap layout");
static_assert(offsetof(SlotBitmapAllocator, wordsInUse) == 48, "slot bitmap layout");
static_assert(offsetof(SlotBitmapAllocator, occupancy) == 52, "slot bitmap layout");
static_assert(offsetof(SlotBitmapAllocator, budget) == 4144, "slot bitmap layout");
static_assert(offsetof(SlotBitmapAllocator, bytesInUse) == 4152, "slot bitmap layout");

int32_t HandleSlotBitmapRequest(void* state, AllocationBlock* block);

KERNLIB_ISA_END
