/*
 * Rebuilds one view's draw output from the job records with plain loops. DrawnInstances decides
 * which instances a batch draws and gives each a code, EntriesOf turns the codes into counted
 * entries, and ModelVisibleLists, ModelAllocation and ModelEmission each stand for one stage of
 * the work. The last two read entry counts, codes and positions out of their job record, so those
 * arrays must be filled before the call. The records are not modified; results come back in
 * vectors and maps that can be compared byte for byte.
 */
#pragma once

// A reference of one view's visible lists and draw output, written from the
// description of the output records rather than from the kernels: what
// entries each batch must get, where the allocation puts commands and
// visible slots, and every byte the emission must write. Entry placement
// across batches depends on timing, so the model takes the kernels' batch
// entry positions as given and checks everything else against them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "kernlib/rendering/AllocateDrawOutputJob.h"
#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/rendering/EmitDrawCommandsJob.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN
namespace model {

// The instances of a batch that share a code. Each entry becomes one draw command, as the
// allocation counts one command per entry.
struct Entry {
  int32_t code;
  int32_t count;
  bool operator==(const Entry& other) const { return code == other.code && count == other.count; }
};

struct DrawnInstance {
  int32_t instance;
  int32_t slot;
  int32_t code;
  bool partner;
};

// Gives -1 for an instance outside the map and for a slot at or past the store's count, so one
// sign test is enough before indexing per-slot arrays.
inline int32_t SlotOf(const InstanceDataStore& store, int32_t instance) {
  const UnsafeArrayList& map = *store.instanceToSlot;
  if (instance < 0 || instance >= map.length) return -1;
  const int32_t slot = static_cast<const int32_t*>(map.pointer)[instance];
  return slot >= 0 && slot < *store.slotCount ? slot : -1;
}

// The instances a batch draws, in batch order: visible, with a live slot,
// of the batch's mesh LOD or (cross-fade batches) its fading partner.
inline std::vector<DrawnInstance> DrawnInstances(const InstanceDataStore& store, const DrawBatchRecord& batch,
                                                 const int32_t* batchInstances, const uint8_t* visibility,
                                                 const uint8_t* meshLods) {
  std::vector<DrawnInstance> drawn;
  for (int32_t k = 0; k < batch.instanceCount; ++k) {
    const int32_t instance = batchInstances[batch.firstEntry + k];
    if (instance < 0 || visibility[instance] == 0) continue;
    bool partner = false;
    // A negative LOD index marks a batch that ignores LODs and takes each visible instance with a
    // live slot.
    const int32_t lod = batch.key.meshLodIndex;
    if (lod >= 0) {
      // The low six bits are the LOD and the top two a fade state: 64 to 127 fades with the LOD
      // below, 192 and up with the LOD above, and the other two states have no partner. So 0xC1 is
      // LOD 1 with partner LOD 2, and 0x41 is LOD 1 with partner LOD 0.
      const int32_t m = meshLods[instance];
      if ((m & 63) != lod) {
        const int32_t toward = m < 64 ? 0 : (m < 128 ? -1 : (m < 192 ? 0 : 1));
        if ((batch.key.batchFlags & 0x10) == 0 || m < 64 || (m & 63) + toward != lod) continue;
        partner = true;
      }
    }
    const int32_t slot = SlotOf(store, instance);
    if (slot < 0) continue;
    const bool flip = (store.flippedWinding[slot / 64] >> (slot % 64) & 1) != 0;
    // The visibility byte moves up one bit to leave bit 0 to the winding: visibility 3 with
    // flipped winding gives code 7.
    drawn.push_back({instance, slot, visibility[instance] * 2 + (flip ? 1 : 0), partner});
  }
  return drawn;
}

// The ordered map yields one entry per distinct code, ascending: codes 6, 4, 6 give {4, 1} and {6,
// 2}. A batch that draws nothing has no entries.
inline std::vector<Entry> EntriesOf(const std::vector<DrawnInstance>& drawn) {
  std::map<int32_t, int32_t> counts;
  for (const DrawnInstance& d : drawn) ++counts[d.code];
  std::vector<Entry> entries;
  for (const auto& [code, count] : counts) entries.push_back({code, count});
  return entries;
}

// Each batch's entries and the split statistics of the view.
struct VisibleLists {
  std::vector<std::vector<Entry>> batchEntries;
  std::vector<SplitDrawStats> stats;
};

// The division comes before the multiplication so that an incomplete group counts nothing: 10
// indices of topology 2 give 10 / 4 * 2 = 4. Topology 4 gives 0 instead of -1 for an empty
// sub-mesh.
inline int32_t Primitives(const SubMeshRecord& subMesh) {
  const int32_t c = subMesh.indexCount;
  switch (subMesh.topology) {
    case 0:
      return c / 3;
    case 2:
      return c / 4 * 2;
    case 3:
      return c / 2;
    case 4:
      return c > 1 ? c - 1 : 0;
    case 5:
      return c;
    default:
      return 0;
  }
}

inline VisibleLists ModelVisibleLists(const VisibleListJobRecord& job) {
  VisibleLists lists;
  const int32_t splits = job.layout.splitCount;
  lists.stats.assign(splits > 0 ? splits : 0, SplitDrawStats{0, 0, 0});
  // Split bits start above the winding bit and whichever optional bits the layout has. With both
  // on the shift is 3, and code 27 (binary 11011) counts in splits 0 and 1.
  const int32_t shift = 1 + (job.layout.fadingBitOn != 0) + (job.layout.extraBitOn != 0);
  const auto* batches = static_cast<const DrawBatchRecord*>(job.batches->pointer);
  for (int32_t b = 0; b < job.batches->length; ++b) {
    lists.batchEntries.push_back(
        EntriesOf(DrawnInstances(job.store, batches[b], job.batchInstances, job.visibility, job.meshLods)));
    for (const Entry& entry : lists.batchEntries.back()) {
      for (int32_t s = 0; s < splits; ++s) {
        if ((entry.code >> (shift + s) & 1) == 0) continue;
        // An entry counts in full in each split it is visible in, so the sum over the splits can
        // exceed what the batches hold.
        lists.stats[s].drawCommands += 1;
        lists.stats[s].visibleInstances += entry.count;
        lists.stats[s].primitives += entry.count * Primitives(batches[b].subMesh);
      }
    }
  }
  return lists;
}

// Where the allocation puts a view's commands and visible slots.
struct Allocation {
  std::vector<int32_t> batchFirstCommand;
  std::vector<int32_t> entryFirstVisible;
  std::vector<DrawRange> ranges;
  int32_t directCommands = 0;
  int32_t indirectCommands = 0;
  int32_t directVisible = 0;
  int32_t indirectVisible = 0;
};

// `directOnly`: the view draws directly (no capacity, or the shared space
// was full). Batches and entries the descriptors do not name keep -1.
inline Allocation ModelAllocation(const DrawOutputJobRecord& job, int32_t batches, int32_t entries,
                                  bool directOnly) {
  Allocation out;
  out.batchFirstCommand.assign(batches, -1);
  out.entryFirstVisible.assign(entries, -1);
  const auto* descriptors = static_cast<const DrawRangeDescriptor*>(job.descriptors->pointer);
  for (int32_t d = 0; d < job.descriptors->length; ++d) {
    const DrawRangeDescriptor& descriptor = descriptors[d];
    if (descriptor.batchCount <= 0) continue;
    const bool direct = directOnly || descriptor.key.indirectAllowed == 0;
    // Direct and indirect output are numbered apart, each from zero; the references pick the pair
    // of counters this descriptor advances.
    int32_t& commands = direct ? out.directCommands : out.indirectCommands;
    int32_t& visible = direct ? out.directVisible : out.indirectVisible;
    const int32_t first = commands;
    for (int32_t j = 0; j < descriptor.batchCount; ++j) {
      const int32_t b = job.groupedBatches[descriptor.firstEntry + j];
      out.batchFirstCommand[b] = commands;
      for (int32_t t = 0; t < job.batchEntryCount[b]; ++t) {
        const int32_t e = job.batchFirstEntry[b] + t;
        // An entry owns as many slots as it has instances: counts 3 and 2 starting at slot 0 put
        // the entries at 0 and 3 and leave 5 for the next one.
        out.entryFirstVisible[e] = visible;
        visible += job.entryInstanceCounts[e];
      }
      commands += job.batchEntryCount[b];
    }
    // Batches without entries add no commands, so a descriptor made up of such batches gets no
    // range.
    if (commands == first) continue;
    DrawRange range = {};
    range.indirect = direct ? 0 : 1;
    range.firstCommand = uint32_t(first);
    range.commandCount = uint32_t(commands - first);
    range.rendererWord = descriptor.key.rendererWord;
    range.renderStateValue = int32_t(descriptor.key.renderStateValue);
    range.layer = descriptor.key.layer;
    range.kind = direct ? 0x1d : 0x1c;
    range.rendererFlags78 = uint8_t(descriptor.key.rendererFlags78);
    range.shadowMode = uint8_t(descriptor.key.shadowMode);
    range.one = 1;
    range.rendererFlag1 = descriptor.key.rendererFlag1 & 1;
    out.ranges.push_back(range);
  }
  return out;
}

// Every byte a view's emission writes.
struct Emission {
  std::vector<DrawCommand> direct;
  std::vector<IndirectDrawCommand> indirect;
  std::vector<uint32_t> visibleValues;
  std::map<int32_t, IndirectDrawArgs> arguments;        // by shared index
  std::map<int32_t, IndirectVisibleEntry> visible;      // by shared index
  std::map<int32_t, std::vector<float>> sortPositions;  // by float index
};

// The low six bits of a handle are its type and the rest an index, to which the type slot's base
// is added. A negative handle, a type past the table or a type without a slot leaves -1, which
// shows as 0xFFFFFF in the low 24 bits.
inline uint32_t InstanceValue(const EmitDrawJobRecord& job, const DrawnInstance& d) {
  const int32_t handle = job.store.handle[d.slot];
  const int32_t type = handle & 63;
  int32_t packed = -1;
  if (handle >= 0 && type < job.typeSlots.length) {
    const int32_t typeSlot = static_cast<const int32_t*>(job.typeSlots.pointer)[type];
    if (typeSlot >= 0) packed = (handle >> 6) + job.baseOfTypeSlot[typeSlot];
  }
  uint32_t value = uint32_t(packed) & 0xFFFFFF;
  const int32_t fade = job.fades[d.instance];
  // 255 stands for no fade and leaves the top byte zero. Otherwise the byte is a signed distance
  // from 127, with opposite signs in the two LODs: fade 100 gives -27 (0xE5), and 27 (0x1B) for
  // the partner.
  if (fade != 255) value |= uint32_t(uint8_t(d.partner ? 127 - fade : fade - 127)) << 24;
  return value;
}

inline uint32_t MappedValue(const UnsafeConcurrentHashTable& map, int16_t key) {
  const int32_t entry = UnsafeConcurrentHashTable::Find<MaskedKeyI16>(&map, key);
  int32_t value = 0;
  if (entry >= 0) std::memcpy(&value, map.values + int64_t(entry) * 4, 4);
  return uint32_t(value);
}

inline Emission ModelEmission(const EmitDrawJobRecord& job, int32_t directCommands, int32_t indirectCommands,
                              int32_t directVisible) {
  Emission out;
  out.direct.resize(directCommands);
  out.indirect.resize(indirectCommands);
  out.visibleValues.resize(directVisible);
  const int32_t A = job.layout.extraBitOn != 0, B = job.layout.fadingBitOn != 0;
  const auto* batches = static_cast<const DrawBatchRecord*>(job.batches->pointer);
  for (int32_t b = 0; b < job.batches->length; ++b) {
    const int32_t k = job.batchEntryCount[b];
    if (k <= 0) continue;
    const DrawBatchRecord& batch = batches[b];
    const DrawBatchKey& key = batch.key;
    // One reason is enough to draw directly. ModelAllocation makes the same choice from the
    // descriptor's key, so that key and the batch's key must agree on indirectAllowed.
    const bool direct =
        job.indirectCapacity <= 0 || job.indirect->commandCount == 0 || key.renderState.indirectAllowed == 0;
    const int32_t sortBase = direct ? 0 : job.output->directCommandCount;
    const uint32_t mapped = MappedValue(*job.keyMap, key.handleType);
    // Both are keyed by code. The entry loop fills them, and the instance loop further down takes
    // each instance's slot and command from them.
    std::map<int32_t, int32_t> nextSlot, commandOf;
    for (int32_t t = 0; t < k; ++t) {
      const int32_t e = job.batchFirstEntry[b] + t;
      const int32_t code = job.entryCodes[e];
      const int32_t slot = job.entryFirstVisible[e];
      const int32_t count = job.entryInstanceCounts[e];
      const int32_t command = job.batchFirstCommand[b] + t;
      nextSlot[code] = slot;
      commandOf[code] = command;
      // On a batch 0x10 permits fading partners; on a command it tells that this entry's instances
      // fade. It is therefore cleared here and set again from the code.
      uint32_t flags = (key.batchFlags & ~0x10u) | uint32_t(code & 1);
      if (B && (code >> 1 & 1)) flags |= 0x10;
      const int32_t rule = key.renderState.rendererFlags78;
      if (A && (code >> (1 + B) & 1) && (rule == 1 || rule == 2)) flags |= 0x2;
      const uint16_t splits = uint16_t(code >> (1 + A + B));
      // The index counts floats, three per position, and indirect commands follow the direct ones:
      // indirect command 4 after 10 direct commands gets (10 + 4) * 3 = 42.
      const int32_t sortIndex = (key.batchFlags & 0x8) ? (sortBase + command) * 3 : 0;
      if (direct) {
        out.direct[command] = {flags,
                               mapped,
                               uint32_t(key.materialValue),
                               splits,
                               uint16_t(key.lightingIndex),
                               sortIndex,
                               uint32_t(slot),
                               uint32_t(count),
                               uint32_t(key.meshId),
                               uint16_t(key.subMeshIndex),
                               uint16_t(key.meshLodIndex)};
      } else {
        // The record's positions are relative to the view, and the bases move them into the view's
        // part of the shared buffers. The command stores the argument position in bytes, 20 for
        // five 32-bit words.
        const int32_t a = command + job.indirect->commandBase;
        const uint32_t shared = uint32_t(slot + job.indirect->visibleBase);
        // The last word keeps the topology in its low three bits and the count above them: 6
        // instances of topology 3 give 51.
        out.arguments[a] = {uint32_t(batch.subMesh.indexCount), uint32_t(batch.subMesh.argument8),
                            uint32_t(batch.subMesh.argument4), shared,
                            uint32_t(count) << 3 | uint32_t(batch.subMesh.topology)};
        out.indirect[command] = {flags,
                                 mapped,
                                 uint32_t(key.materialValue),
                                 splits,
                                 uint16_t(key.lightingIndex),
                                 sortIndex,
                                 shared,
                                 uint32_t(key.meshId),
                                 uint32_t(batch.subMesh.topology),
                                 job.viewWords[0],
                                 0,
                                 0,
                                 job.viewWords[1],
                                 uint32_t(a * 20)};
      }
    }
    int32_t last = -1;
    for (const DrawnInstance& d :
         DrawnInstances(job.store, batch, job.batchInstances, job.visibility, job.meshLods)) {
      const int32_t slot = nextSlot[d.code]++;
      const uint32_t value = InstanceValue(job, d);
      if (direct) {
        out.visibleValues[slot] = value;
      } else {
        // A code is the visibility byte shifted up by one, so dropping A + B bits here gives the
        // same split mask as dropping 1 + A + B bits of the code. The command number stays
        // relative to the view, unlike the slot.
        const uint32_t splits = uint32_t(job.visibility[d.instance]) >> (A + B);
        out.visible[slot + job.indirect->visibleBase] = {uint32_t(commandOf[d.code]) << 8 | splits, value};
      }
      last = d.instance;
    }
    // The position is the centre of the last instance drawn, stored at the batch's first command.
    // `last` is still -1 when nothing was drawn.
    if ((key.batchFlags & 0x8) && last >= 0) {
      const InstanceBounds& bounds = job.store.worldBounds[SlotOf(job.store, last & 0xFFFFFF)];
      out.sortPositions[(sortBase + job.batchFirstCommand[b]) * 3] = {bounds.centre[0], bounds.centre[1],
                                                                      bounds.centre[2]};
    }
  }
  return out;
}

// Compares padding as well, so T must be trivially copyable and both sides must have filled any
// padding alike.
template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The expected list sets the length: elements of `actual` beyond it are not looked at.
template <typename T>
void ExpectSameRecords(const T* actual, const std::vector<T>& expected, const char* what) {
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(SameBytes(actual[i], expected[i])) << what << " " << i << " differs";
  }
}

}  // namespace model
KERNLIB_ISA_END
