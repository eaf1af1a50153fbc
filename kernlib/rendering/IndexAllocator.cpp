/*
 * Hands out small indexes and takes them back, keeping released ones as bits of 32-index words. A
 * word with free bits has one entry on the freeWords stack, and wordState holds its position
 * there. Entries are pushed and popped only at the top, so the recorded positions of lower words
 * stay right. Nothing is atomic, so calls on one allocator must not overlap.
 */
#include "kernlib/rendering/IndexAllocator.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kMinimumWordStates = 16;
constexpr int32_t kMinimumFreeWords = 8;


int32_t* WordStates(IndexAllocator* allocator) {
  return static_cast<int32_t*>(allocator->wordState.pointer);
}
IndexAllocator::FreeWord* FreeWords(IndexAllocator* allocator) {
  return static_cast<IndexAllocator::FreeWord*>(allocator->freeWords.pointer);
}

}  // namespace

int32_t IndexAllocator::Peek(const IndexAllocator* allocator) {
  const Counters& counters = *allocator->counters;
  const UnsafeArrayList& stack = allocator->freeWords;
  if (counters.freeCount == 0 || stack.length <= 0) return counters.next;
  const FreeWord& top = static_cast<const FreeWord*>(stack.pointer)[stack.length - 1];
  // Word 2 with free bits 0b1000 gives 2 * 32 + 3 = 67. The mask is never zero here, because Take
  // pops a word as it empties; __builtin_ctz is undefined for zero.
  return int32_t(top.word * 32 + uint32_t(__builtin_ctz(top.freeBits)));
}

int32_t IndexAllocator::Take(IndexAllocator* allocator) {
  Counters& counters = *allocator->counters;
  UnsafeArrayList& stack = allocator->freeWords;
  if (counters.freeCount == 0 || stack.length <= 0) return counters.next++;
  FreeWord& top = FreeWords(allocator)[stack.length - 1];
  const uint32_t bit = uint32_t(__builtin_ctz(top.freeBits));
  top.freeBits &= top.freeBits - 1;
  const int32_t index = int32_t(top.word * 32 + bit);
  if (top.freeBits == 0) {
    // Without this reset a later Release would set its bit in a stack entry that is gone.
    WordStates(allocator)[top.word] = -1;
    stack.length -= 1;
  }
  counters.freeCount -= 1;
  return index;
}

bool IndexAllocator::Release(IndexAllocator* allocator, int32_t index) {
  const int32_t word = index / 32;
  const uint32_t bit = 1u << (index % 32);
  UnsafeArrayList& states = allocator->wordState;
  UnsafeArrayList& stack = allocator->freeWords;
  if (word < states.length && WordStates(allocator)[word] >= 0) {
    FreeWords(allocator)[WordStates(allocator)[word]].freeBits |= bit;
  } else {
    // Both lists get their room before any entry is written, so a failed growth can return with
    // nothing to undo.
    if (word >= states.capacity) {
      UnsafeArrayList::ChangeCapacity<4, 4>(&states, &states.allocator,
                                            UnsafeArrayList::PowerOfTwoCapacity(word + 1, kMinimumWordStates));
      if (word >= states.capacity) return false;
    }
    if (stack.length >= stack.capacity) {
      UnsafeArrayList::ChangeCapacity<8, 4>(&stack, &stack.allocator,
                                            UnsafeArrayList::PowerOfTwoCapacity(stack.length + 1, kMinimumFreeWords));
      if (stack.length >= stack.capacity) return false;
    }
    if (word >= states.length) {
      const int32_t none = -1;
      // Words skipped over must read as not on the stack: releasing index 100 (word 3) with one
      // state present fills words 1 to 3 with -1.
      MemCpyReplicate(WordStates(allocator) + states.length, &none, 4, word + 1 - states.length);
      states.length = word + 1;
    }
    WordStates(allocator)[word] = stack.length;
    FreeWords(allocator)[stack.length] = {uint32_t(word), bit};
    stack.length += 1;
  }
  allocator->counters->freeCount += 1;
  return true;
}

KERNLIB_ISA_END
