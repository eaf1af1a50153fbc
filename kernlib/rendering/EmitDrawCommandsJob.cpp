/*
 * Turns the counted entries of each draw batch into draw commands and the per-instance values
 * those commands read. A batch goes wholly to the direct commands or wholly to the indirect ones,
 * whose arguments and visible entries sit in buffers shared between views. For a batch, the
 * commands are written first, which also records the next free visible slot of each visibility
 * code; the walk over the drawn instances then fills those slots. Workers take ranges of batches
 * and use no locks, so the first-command and first-visible inputs must give every batch its own
 * stretch of the outputs.
 */
#include "kernlib/rendering/EmitDrawCommandsJob.h"

#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/rendering/VisibleInstances.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr uint32_t kPackedIndexMask = 0xFFFFFF;
constexpr uint8_t kNotFading = 255;

// What the entries of one batch share.
struct BatchCommands {
  // Points into the batch list, so the record must stay in place while the batch is emitted.
  const DrawBatchRecord* batch;
  bool direct;
  // Counted within this view's direct or indirect commands; the view's base in the shared buffers
  // is added only where those buffers are indexed.
  int32_t firstCommand;
  // Number of sort positions that precede this kind of command: 0 for direct, the direct command
  // count for indirect, since both kinds share one position array.
  int32_t sortBase;
  uint32_t mappedValue;
};

// A key the map lacks gives 0, so callers can't tell it from a stored 0.
uint32_t MappedValueOf(const UnsafeConcurrentHashTable& keyMap, int16_t key) {
  const int32_t entry = UnsafeConcurrentHashTable::Find<MaskedKeyI16>(&keyMap, key);
  if (entry < 0) return 0;
  uint32_t value;
  __builtin_memcpy(&value, keyMap.ValueAt(entry, 4), 4);
  return value;
}

// Bit 0 of the code is the flip. The optional bits follow without gaps, so the extra bit is bit 2
// when the layout has a fading bit and bit 1 when it has none. The cross-fade batch flag is
// stripped before the command's own bits are added.
uint32_t CommandFlags(const VisibilityLayout& layout, const DrawBatchKey& key, int32_t code) {
  uint32_t flags = (key.batchFlags & ~kBatchMeshLodCrossFade) | (uint32_t(code) & kCommandFlipped);
  int32_t bit = 1;
  if (layout.fadingBitOn != 0) {
    if ((code >> bit & 1) != 0) flags |= kCommandFading;
    ++bit;
  }
  const int32_t extraBitRule = key.renderState.rendererFlags78;
  // The extra bit reaches the command only for two values of the group key's field; with others it
  // still takes up its place in the code.
  if (layout.extraBitOn != 0 && (code >> bit & 1) != 0 && (extraBitRule == 1 || extraBitRule == 2)) {
    flags |= kCommandExtraBit;
  }
  return flags;
}

// The first six fields, which both command records share.
template <typename Command>
void WriteCommonFields(Command& out, uint32_t flags, const BatchCommands& batch, uint16_t splitMask,
                       int32_t sortIndex) {
  const DrawBatchKey& key = batch.batch->key;
  out.flags = flags;
  out.mappedValue = batch.mappedValue;
  out.materialValue = uint32_t(key.materialValue);
  out.splitMask = splitMask;
  out.lightingIndex = uint16_t(key.lightingIndex);
  out.sortIndex = sortIndex;
}

// Writes command number t of the batch. An indirect command also gets its argument record, and
// both must carry the same first visible slot and topology.
void WriteCommand(const EmitDrawJobRecord& data, const BatchCommands& batch, int32_t t, int32_t code,
                  int32_t firstVisible, int32_t count) {
  const DrawBatchRecord& record = *batch.batch;
  const DrawBatchKey& key = record.key;
  const int32_t command = batch.firstCommand + t;
  const uint32_t flags = CommandFlags(data.layout, key, code);
  const uint16_t splitMask = uint16_t(code >> data.layout.SplitShift());
  // Index of a float, not of a position: with sortBase 10 and command 4 it is 42, the first of
  // that command's three floats.
  const int32_t sortIndex = (key.batchFlags & kBatchDepthSorted) != 0 ? (batch.sortBase + command) * 3 : 0;
  if (batch.direct) {
    DrawCommand& out = data.output->directCommands[command];
    WriteCommonFields(out, flags, batch, splitMask, sortIndex);
    out.firstVisible = uint32_t(firstVisible);
    out.instanceCount = uint32_t(count);
    out.meshId = uint32_t(key.meshId);
    out.subMeshIndex = uint16_t(key.subMeshIndex);
    out.meshLodIndex = uint16_t(key.meshLodIndex);
    return;
  }
  // Arguments and visible entries are shared by the views, so this view's bases are added here,
  // while the command itself goes into the view's own array.
  const int32_t argumentIndex = command + data.indirect->commandBase;
  const uint32_t sharedFirst = uint32_t(firstVisible + data.indirect->visibleBase);
  IndirectDrawArgs& arguments = data.sharedArguments[argumentIndex];
  arguments.indexCount = uint32_t(record.subMesh.indexCount);
  arguments.argument8 = uint32_t(record.subMesh.argument8);
  arguments.argument4 = uint32_t(record.subMesh.argument4);
  arguments.firstVisible = sharedFirst;
  // The topology takes the low 3 bits: 5 instances with topology 2 give 42.
  arguments.countAndTopology = uint32_t(count) << 3 | uint32_t(record.subMesh.topology);
  IndirectDrawCommand& out = data.output->indirectCommands[command];
  WriteCommonFields(out, flags, batch, splitMask, sortIndex);
  out.firstVisible = sharedFirst;
  out.meshId = uint32_t(key.meshId);
  out.topology = uint32_t(record.subMesh.topology);
  out.viewWord0 = data.viewWords[0];
  out.zero36 = 0;
  out.zero40 = 0;
  out.viewWord1 = data.viewWords[1];
  // In bytes, so argument record 7 starts at 140.
  out.argumentsOffset = uint32_t(argumentIndex) * uint32_t(sizeof(IndirectDrawArgs));
}

void EmitBatch(const EmitDrawJobRecord& data, int32_t b) {
  const int32_t entries = data.batchEntryCount[b];
  if (entries <= 0) return;
  const DrawBatchRecord& record = static_cast<const DrawBatchRecord*>(data.batches->pointer)[b];
  BatchCommands batch;
  batch.batch = &record;
  // Any one of these conditions makes the batch direct. The capacity is tested first, so the
  // allocation record isn't read when it is 0 or less.
  batch.direct = data.indirectCapacity <= 0 || data.indirect->commandCount == 0 ||
                 record.key.renderState.indirectAllowed == 0;
  batch.firstCommand = data.batchFirstCommand[b];
  batch.sortBase = batch.direct ? 0 : data.output->directCommandCount;
  batch.mappedValue = MappedValueOf(*data.keyMap, record.key.handleType);

  // Next visible slot and command of each code; codes come from this view's
  // visible lists, so they are below 512.
  int32_t nextSlot[kVisibilityCodes];
  int32_t commandOf[kVisibilityCodes];
  VisibilityCodeSet present;
  present.Clear();
  const int32_t firstEntry = data.batchFirstEntry[b];
  for (int32_t t = 0; t < entries; ++t) {
    const int32_t e = firstEntry + t;
    // The mask keeps the index inside the two tables.
    const int32_t code = data.entryCodes[e] & (kVisibilityCodes - 1);
    present.Mark(code);
    nextSlot[code] = data.entryFirstVisible[e];
    commandOf[code] = batch.firstCommand + t;
    WriteCommand(data, batch, t, code, data.entryFirstVisible[e], data.entryInstanceCounts[e]);
  }

  // One less than the shift for a code, because the visibility byte is read without the flip that
  // fills bit 0 of a code.
  const int32_t splitShift = data.layout.SplitShift() - 1;
  int32_t lastInstance = -1;
  ForEachDrawnInstance(data.store, record, data.batchInstances, data.visibility, data.meshLods,
                       [&](int32_t instance, int32_t slot, int32_t code, bool partner) {
                         // A code without an entry has no command and no slots, so its instances
                         // are skipped.
                         if (!present.Has(code)) return;
                         const int32_t packed =
                             PackedIndexOfHandle(data.store.handle[slot], data.typeSlots, data.baseOfTypeSlot);
                         const uint32_t value = InstanceValueOf(packed, data.fades[instance], partner);
                         // Instances of one code fill consecutive slots in walk order; the entry's
                         // instance count must match what this walk yields.
                         const int32_t visibleSlot = nextSlot[code]++;
                         if (batch.direct) {
                           data.output->visibleValues[visibleSlot] = value;
                         } else {
                           const uint32_t splits = uint32_t(data.visibility[instance]) >> splitShift;
                           // Command 3 with split mask 5 is stored as 773.
                           data.sharedVisible[visibleSlot + data.indirect->visibleBase] = {
                               uint32_t(commandOf[code]) << 8 | splits, value};
                         }
                         lastInstance = instance;
                       });

  // The last instance written supplies the batch's sort position, its bounds centre; if nothing
  // was drawn or it has no slot, the position is left untouched.
  if ((record.key.batchFlags & kBatchDepthSorted) != 0 && lastInstance >= 0) {
    const int32_t slot = SlotOfInstance(data.store, lastInstance & int32_t(kPackedIndexMask));
    if (slot >= 0) {
      float* position = data.output->sortPositions + int64_t(batch.sortBase + batch.firstCommand) * 3;
      const InstanceBounds& bounds = data.store.worldBounds[slot];
      position[0] = bounds.centre[0];
      position[1] = bounds.centre[1];
      position[2] = bounds.centre[2];
    }
  }
}

}  // namespace

// Packed index 5 with fade 200 gives 73 in the top byte, 0x49000005, and its partner gives -73,
// 0xB7000005. Fades 0 to 254 map to -127 to 127, which fits a signed byte.
uint32_t InstanceValueOf(int32_t packedIndex, uint8_t fade, bool partner) {
  const uint32_t low = uint32_t(packedIndex) & kPackedIndexMask;
  if (fade == kNotFading) return low;
  const int32_t top = partner ? 127 - int32_t(fade) : int32_t(fade) - 127;
  return low | uint32_t(top) << 24;
}

void EmitDrawCommandsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const EmitDrawJobRecord*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t b = begin; b < end; ++b) EmitBatch(data, b);
  }
}
KERNLIB_KERNEL_ENTRY(EmitDrawCommandsJob)

KERNLIB_ISA_END
