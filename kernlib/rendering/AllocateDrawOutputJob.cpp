/*
 * Sizes one view's draw output before anything is written into it. A layout pass turns the grouped
 * batches into draw ranges and running start positions, counted separately for direct and indirect
 * drawing. The indirect totals are then reserved in buffers shared through atomic counters; if
 * they do not fit, the layout runs again with everything direct. Only the final counts decide how
 * large the output arrays are, so allocation has to come last.
 */
#include "kernlib/rendering/AllocateDrawOutputJob.h"

#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int32_t kOutputAlignment = 4;

struct KindCounts {
  int32_t commands = 0;
  int32_t visible = 0;
};

// Both kinds number their commands and visible slots from 0; for the indirect kind these are
// relative to the bases that ReserveIndirect stores.
struct LayoutCounts {
  KindCounts direct;
  KindCounts indirect;
  int32_t ranges = 0;
};

DrawRange RangeOf(const DrawRangeDescriptor& descriptor, bool direct, int32_t firstCommand, int32_t commands) {
  DrawRange range = {};
  range.indirect = direct ? 0 : 1;
  range.firstCommand = uint32_t(firstCommand);
  range.commandCount = uint32_t(commands);
  range.rendererWord = descriptor.key.rendererWord;
  range.renderStateValue = int32_t(descriptor.key.renderStateValue);
  range.layer = descriptor.key.layer;
  range.kind = direct ? kDirectRangeKind : kIndirectRangeKind;
  range.rendererFlags78 = uint8_t(descriptor.key.rendererFlags78);
  range.shadowMode = uint8_t(descriptor.key.shadowMode);
  range.one = 1;
  range.rendererFlag1 = descriptor.key.rendererFlag1 & 1;
  return range;
}

// Lays the view's commands and visible slots out, group by group.
LayoutCounts LayOut(const DrawOutputJobRecord& data, bool directOnly) {
  LayoutCounts counts;
  const auto* descriptors = static_cast<const DrawRangeDescriptor*>(data.descriptors->pointer);
  for (int32_t d = 0; d < data.descriptors->length; ++d) {
    const DrawRangeDescriptor& descriptor = descriptors[d];
    if (descriptor.batchCount <= 0) continue;
    const bool direct = directOnly || descriptor.key.indirectAllowed == 0;
    KindCounts& kind = direct ? counts.direct : counts.indirect;
    int32_t commands = 0;
    for (int32_t j = 0; j < descriptor.batchCount; ++j) {
      const int32_t b = data.groupedBatches[descriptor.firstEntry + j];
      if (b < 0) continue;  // an entry no batch filled
      // Each entry is one command. If the first direct group has batches of 2 and 3 entries, they
      // start at 0 and 2, its range covers 5 commands and the next direct group starts at 5.
      data.batchFirstCommand[b] = kind.commands + commands;
      const int32_t firstEntry = data.batchFirstEntry[b];
      for (int32_t e = firstEntry; e < firstEntry + data.batchEntryCount[b]; ++e) {
        // A running sum of instance counts: entries with 4, 1 and 3 instances start at 0, 4 and 5,
        // leaving the total at 8.
        data.entryFirstVisible[e] = kind.visible;
        kind.visible += data.entryInstanceCounts[e];
      }
      commands += data.batchEntryCount[b];
    }
    // A group whose slots are all unfilled, or whose batches have no entries, gets no range, so
    // the ranges stay packed and can be fewer than the descriptors.
    if (commands == 0) continue;
    data.output->ranges[counts.ranges++] = RangeOf(descriptor, direct, kind.commands, commands);
    kind.commands += commands;
  }
  return counts;
}

// Reserves the view's indirect part; false (with an all-zero allocation)
// when the shared buffers cannot hold it. What was reserved stays counted.
bool ReserveIndirect(const DrawOutputJobRecord& data, const KindCounts& indirect) {
  // The add returns the counter's earlier value, which is where this view's part begins, so views
  // reserving at the same time get separate parts.
  const int32_t commandBase =
      __atomic_fetch_add(&data.sharedCounters->commandsUsed, indirect.commands, __ATOMIC_RELAXED);
  const int32_t visibleBase =
      __atomic_fetch_add(&data.sharedCounters->visibleUsed, indirect.visible, __ATOMIC_RELAXED);
  if (int64_t(commandBase) + indirect.commands > data.indirectCommandCapacity ||
      int64_t(visibleBase) + indirect.visible > data.indirectVisibleCapacity) {
    *data.indirect = IndirectAllocation{0, 0, 0, 0};
    return false;
  }
  *data.indirect = IndirectAllocation{commandBase, indirect.commands, visibleBase, indirect.visible};
  return true;
}

void* AllocateOutput(int64_t bytes) { return Malloc(bytes, kOutputAlignment, int32_t(kViewAllocator.Word())); }

}  // namespace

void AllocateDrawOutputJob(void* jobData, void*, void*, JobRangeRecord*, int32_t) {
  const auto& data = *static_cast<const DrawOutputJobRecord*>(jobData);
  bool directOnly = data.indirectVisibleCapacity <= 0;
  LayoutCounts counts = LayOut(data, directOnly);
  // The second pass starts its counts at 0 and overwrites the positions and ranges of the first.
  // With 3 direct and 2 indirect commands, a failed reservation ends as 5 direct ones.
  if (!directOnly && !ReserveIndirect(data, counts.indirect)) counts = LayOut(data, true);

  DrawOutputRecord& output = *data.output;
  if (counts.direct.commands > 0) {
    output.directCommands =
        static_cast<DrawCommand*>(AllocateOutput(int64_t(counts.direct.commands) * int64_t(sizeof(DrawCommand))));
    output.visibleValues =
        static_cast<uint32_t*>(AllocateOutput(int64_t(counts.direct.visible) * int64_t(sizeof(uint32_t))));
    output.directCommandCount = counts.direct.commands;
    output.visibleValueCount = counts.direct.visible;
  }
  if (counts.indirect.commands > 0) {
    output.indirectCommands = static_cast<IndirectDrawCommand*>(
        AllocateOutput(int64_t(counts.indirect.commands) * int64_t(sizeof(IndirectDrawCommand))));
    output.indirectCommandCount = counts.indirect.commands;
  }
  // Three floats for each command, direct and indirect together.
  output.sortPositions =
      static_cast<float*>(AllocateOutput((int64_t(counts.direct.commands) + counts.indirect.commands) * 12));
  output.rangeCount = counts.ranges;
}
KERNLIB_KERNEL_ENTRY(AllocateDrawOutputJob)

KERNLIB_ISA_END
