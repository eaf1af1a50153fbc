#include "kernlib/runtime/SlotBitmapAllocator.h"

#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN
namespace {

int WordsInUse(const SlotBitmapAllocator& slots) {
  return slots.wordsInUse < SlotBitmapAllocator::kMaxWords ? slots.wordsInUse
                                                           : SlotBitmapAllocator::kMaxWords;
}

// Every allocation takes one whole slot, so a slot is what the budget is
// charged and credited; the free request's own sizes need not match the
// allocation's.
int64_t SlotSize(const SlotBitmapAllocator& slots) { return int64_t(1) << slots.log2SlotSize; }

int32_t Free(SlotBitmapAllocator& slots, AllocationBlock* block) {
  if (int64_t(block->items) * block->bytesPerItem != 0) return kAllocatorNotPossible;
  const char* pointer = static_cast<const char*>(block->pointer);
  if (pointer < slots.base) return kAllocatorNotPossible;
  const int64_t slot = (pointer - slots.base) >> slots.log2SlotSize;
  if (slot >= int64_t(WordsInUse(slots)) * 32) return kAllocatorNotPossible;
  uint32_t& word = slots.occupancy[slot >> 5];
  const uint32_t bit = uint32_t(1) << (slot & 31);
  if (word & bit) slots.bytesInUse -= SlotSize(slots);
  word &= ~bit;
  block->pointer = nullptr;
  block->allocatedItems = 0;
  return kAllocatorDone;
}

int32_t Allocate(SlotBitmapAllocator& slots, AllocationBlock* block) {
  const int64_t request = int64_t(block->items) * block->bytesPerItem;
  const int64_t slotSize = SlotSize(slots);
  // The budget is tested on what a success is charged, a whole slot, and on
  // the request itself when it is larger.
  const int64_t charge = request > slotSize ? request : slotSize;
  if (slots.bytesInUse + charge > slots.budget) return kAllocatorOverBudget;
  if (request > slotSize || block->bytesPerItem <= 0) return kAllocatorNotPossible;
  const int words = WordsInUse(slots);
  for (int w = 0; w < words; ++w) {
    const uint32_t word = slots.occupancy[w];
    if (word == ~uint32_t(0)) continue;
    const int b = __builtin_ctz(~word);
    slots.occupancy[w] = word | uint32_t(1) << b;
    block->pointer = slots.base + ((int64_t(w) * 32 + b) << slots.log2SlotSize);
    block->allocatedItems = int32_t(slotSize / block->bytesPerItem);
    slots.bytesInUse += slotSize;
    return kAllocatorDone;
  }
  return kAllocatorNotPossible;
}

}  // namespace

int32_t HandleSlotBitmapRequest(void* state, AllocationBlock* block) {
  SlotBitmapAllocator& slots = *static_cast<SlotBitmapAllocator*>(state);
  return block->pointer != nullptr ? Free(slots, block) : Allocate(slots, block);
}
KERNLIB_KERNEL_ENTRY(HandleSlotBitmapRequest)

KERNLIB_ISA_END
