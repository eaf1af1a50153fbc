/*
 * Cuts item counts into chunks of similar size for parallel work. It first picks a number of
 * pieces from the worker count and the maximum, sizes the chunk list for it, then walks the items
 * in order. A chunk never spans two items, while the global offset runs on across them.
 */
#include "kernlib/rendering/SplitWorkChunks.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

struct CountedItem {
  uint8_t unread0[8];
  int32_t count;
  uint8_t unread12[12];
};
static_assert(sizeof(CountedItem) == 24, "engine layout");

constexpr int64_t kLargestCapacity = int64_t(1) << 30;
constexpr int32_t kMinimumCapacity = 4;

int64_t CeilDivide(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Room for two chunks per piece; workers beyond 31 bits would ask for more
// than a list can hold.
int32_t CapacityFor(int64_t pieces) {
  const int64_t wanted = 2 * pieces < kLargestCapacity ? 2 * pieces : kLargestCapacity;
  return UnsafeArrayList::PowerOfTwoCapacity(int32_t(wanted), kMinimumCapacity);
}

}  // namespace

int32_t SplitWorkChunks(uint32_t workers, int32_t maximum, int32_t total, bool oversize, const UnsafeArrayList* items,
                        UnsafeArrayList* chunks) {
  const bool limited = maximum > 0;
  int64_t pieces = 1;
  if (workers != 0 && total > 0) {
    const int64_t forWorkers = 2 * int64_t(workers) + 2;
    // With a total of 1000 and 4 workers this gives 10 pieces and a target of 100; a maximum of
    // 200 lowers it to 5 pieces and a target of 200.
    pieces = limited && CeilDivide(total, maximum) < forWorkers ? CeilDivide(total, maximum) : forWorkers;
  }
  const int32_t capacity = CapacityFor(pieces);
  if (capacity != chunks->capacity) {
    UnsafeArrayList::ChangeCapacity<sizeof(SplitChunk), 4>(chunks, &chunks->allocator, capacity);
  }
  if (total <= 0) return items->length;

  const int64_t target = CeilDivide(total, pieces);
  const auto wholeBelow = int64_t(double(target) * 1.5);
  const auto* records = static_cast<const CountedItem*>(items->pointer);
  uint32_t global = 0;
  for (int32_t i = 0; i < items->length; ++i) {
    int64_t rest = records[i].count;
    int64_t offset = 0;
    while (rest > 0) {
      // A rest below one and a half targets stays whole, which avoids tiny tails: at target 100, a
      // count of 240 becomes 100 and 140.
      int64_t piece = rest < wholeBelow ? rest : target;
      if (!oversize && limited && piece >= maximum) piece = maximum;
      const SplitChunk chunk = {i, int32_t(offset), int32_t(global), int32_t(piece)};
      if (!UnsafeArrayList::Append<sizeof(SplitChunk), 4>(chunks, &chunk)) return items->length;
      rest -= piece;
      offset += piece;
      global += uint32_t(piece);
    }
  }
  return items->length;
}
KERNLIB_KERNEL_ENTRY(SplitWorkChunks)

KERNLIB_ISA_END
