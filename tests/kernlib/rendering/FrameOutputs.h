/*
 * Dumps a finished frame's state as raw files when an environment variable asks for it.
 * WriteIfAsked is the entry point: it pulls arrays and tables out of the scene, passes them to the
 * helpers for the store, tables, views and allocations, and they all write through one
 * FolderWriter. That writer remembers any failure it sees, so the helpers return nothing and the
 * result is read once at the end. The scene must have been through Prepare and DrawViews first,
 * because the views and their outputs are created there, and it must still be alive, because the
 * helpers read its buffers in place.
 */
#pragma once

// Every buffer a whole frame's jobs wrote, one file each, so that two builds'
// frames compare byte for byte (tools/frame-outputs.py). Only a frame run on
// one thread is written: on more, where entries and batches land depends on
// timing. Even on one thread the two views are drawn at once, so which view
// takes the front of the shared indirect buffers varies: each view's part is
// written on its own, its positions in them made relative to its own bases.
// Pointers are never written, only what they point at.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/FrameScene.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN
namespace frame_outputs {

// Writes named files into one folder, which must already exist since opening a stream does not
// create it. A failure does not stop the later writes; it clears ok_, which is never set back.
class FolderWriter {
 public:
  explicit FolderWriter(std::string folder) : folder_(std::move(folder)) {}

  void Bytes(const std::string& name, const void* data, size_t size) {
    // Truncating matters when a folder is reused: a shorter result must not keep the tail of an
    // earlier, longer file.
    std::ofstream file(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), std::streamsize(size));
    if (!file) ok_ = false;
  }
  template <typename T>
  void Items(const std::string& name, const T* items, int64_t count) {
    // A zero or negative count still creates an empty file, so an empty result can be told from
    // one that was never written.
    Bytes(name, items, count > 0 ? size_t(count) * sizeof(T) : 0);
  }
  template <typename T>
  void Items(const std::string& name, const std::vector<T>& items) {
    Items(name, items.data(), int64_t(items.size()));
  }
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  bool ok_ = true;
};

// A record that names a list of its own, with the list's pointer cleared,
// and the items it points at.
template <typename Record, typename Item>
void WriteWithLists(FolderWriter& out, const std::string& name, std::vector<Record> records,
                    const Item* (*itemsOf)(const Record&, int32_t*)) {
  // The items of all records go into one run in record order, with no separators; the lists can
  // only be told apart by what the records themselves say.
  std::vector<Item> items;
  for (Record& record : records) {
    int32_t count = 0;
    // The list has to be fetched before the pointer is cleared below. A null result means no
    // items, whatever count was set to.
    const Item* held = itemsOf(record, &count);
    if (held != nullptr) items.insert(items.end(), held, held + count);
    // Addresses differ from run to run and would break the byte comparison. The records were taken
    // by value, so the caller's pointers stay intact.
    record.list.pointer = nullptr;
  }
  out.Items(name, records);
  out.Items(name + ".lists", items);
}

// A concurrent table's entries, chains and buckets.
inline void WriteTable(FolderWriter& out, const std::string& name, const UnsafeConcurrentHashTable& table,
                       int32_t keySize, int32_t valueSize) {
  // Written before the storage check, so a table without storage still leaves a header file
  // behind.
  const int32_t header[3] = {table.capacity, int32_t(table.bucketMask), table.allocated};
  out.Bytes(name + ".header", header, sizeof(header));
  if (table.values == nullptr) return;
  // Covers the full capacity rather than the allocated entries, so the contents of unused entries
  // count in the comparison too.
  out.Bytes(name + ".keys", table.keys, size_t(table.capacity) * keySize);
  // A value size of 0 leaves the values out, for tables whose values hold pointers.
  if (valueSize > 0) out.Bytes(name + ".values", table.values, size_t(table.capacity) * valueSize);
  out.Items(name + ".next", table.next, table.capacity);
  // The mask is one less than the bucket count: a mask of 255 gives 256 buckets. Widening first
  // keeps the addition from overflowing.
  out.Items(name + ".buckets", table.buckets, int64_t(table.bucketMask) + 1);
}

inline void WriteStore(FolderWriter& out, InstanceDataStoreFixture& store) {
  const int32_t counts[3] = {store.SlotCount(), store.Flag800Count(), store.MapLength()};
  out.Bytes("store.counts", counts, sizeof(counts));
  std::vector<int32_t> slots;
  for (int32_t i = 0; i < store.MapLength(); ++i) slots.push_back(store.SlotOf(i));
  out.Items("store.instance-to-slot", slots);
  out.Items("store.instance-index", store.InstanceIndex());
  out.Items("store.renderer-id", store.RendererId());
  // The template arguments are spelled out because a lambda does not convert to a function pointer
  // during deduction.
  WriteWithLists<MaterialListRecord, uint64_t>(
      out, "store.materials", store.Materials(),
      [](const MaterialListRecord& r, int32_t* count) { return r.Ids(count); });
  out.Items("store.mesh-key", store.MeshKey());
  out.Items("store.mesh-lod", store.MeshLod());
  out.Items("store.first-sub-mesh", store.FirstSubMesh());
  out.Items("store.sub-mesh-limit", store.SubMeshLimit());
  out.Items("store.local-bounds", store.LocalBounds());
  out.Items("store.renderers", store.Renderers());
  out.Items("store.lighting-index", store.LightingIndex());
  out.Items("store.lod-group", store.LodGroup());
  out.Items("store.lod-mask", store.LodMask());
  out.Items("store.render-state", store.RenderState());
  out.Items("store.handle", store.Handle());
  out.Items("store.world-bounds", store.WorldBounds());
  out.Items("store.engine-value", store.EngineValue());
  // Indexed by the BitSet value, so the names must stay in that order, with one for each value
  // below kBitSets.
  const char* const bitSets[] = {"flipped-winding", "transform-done", "extra-visible", "engine-flag", "active"};
  for (int32_t set = 0; set < InstanceDataStoreFixture::kBitSets; ++set) {
    out.Items(std::string("store.bits.") + bitSets[set],
              store.Words(InstanceDataStoreFixture::BitSet(set)));
  }
}

inline void WriteView(FolderWriter& out, const std::string& name, const FrameView& v,
                      const SharedBuffers& shared) {
  // FrameView fills visibility, mesh LODs and fades with 0xEE before the frame, so an element that
  // no job wrote shows up as that byte.
  out.Items(name + ".visibility", v.visibility);
  out.Items(name + ".mesh-lods", v.meshLods);
  out.Items(name + ".fades", v.fades);
  out.Items(name + ".previous-mesh-lods", v.previousMeshLods);
  out.Items(name + ".fade-states", v.fadeStates);
  // Set by SetUpDraw during Prepare; it is null before that.
  const ViewDrawScene::Outputs& o = *v.out;
  out.Items(name + ".batch-first-entry", o.batchFirstEntry);
  out.Items(name + ".batch-entry-count", o.batchEntryCount);
  out.Items(name + ".entry-counter", &o.entryCounter, 1);
  out.Items(name + ".entry-codes", o.entryCodes);
  out.Items(name + ".entry-instance-counts", o.entryInstanceCounts);
  out.Items(name + ".batch-first-command", o.batchFirstCommand);
  out.Items(name + ".entry-first-visible", o.entryFirstVisible);
  out.Items(name + ".split-stats", o.stats);
  out.Items(name + ".ranges", o.ranges);
  const DrawOutputRecord& output = o.output;
  const int32_t counts[4] = {output.directCommandCount, output.indirectCommandCount, output.visibleValueCount,
                             output.rangeCount};
  out.Bytes(name + ".output-counts", counts, sizeof(counts));
  out.Items(name + ".direct-commands", output.directCommands, output.directCommandCount);
  out.Items(name + ".visible-values", output.visibleValues, output.visibleValueCount);
  // Three items per command, direct and indirect together: 2 direct and 1 indirect command give 9.
  out.Items(name + ".sort-positions", output.sortPositions,
            (int64_t(output.directCommandCount) + output.indirectCommandCount) * 3);

  const IndirectAllocation& a = o.indirect;
  const int32_t sizes[2] = {a.commandCount, a.visibleCount};
  out.Bytes(name + ".indirect-sizes", sizes, sizeof(sizes));
  // A copy, because the positions are rewritten below and the scene's own commands must not
  // change.
  std::vector<IndirectDrawCommand> commands(output.indirectCommands,
                                            output.indirectCommands + output.indirectCommandCount);
  for (IndirectDrawCommand& c : commands) {
    // With a visibleBase of 40, a firstVisible of 47 becomes 7, whichever view allocated first.
    c.firstVisible -= uint32_t(a.visibleBase);
    // This offset counts bytes, not records, so the base is scaled by the record size: a
    // commandBase of 3 takes off three argument records.
    c.argumentsOffset -= uint32_t(a.commandBase) * uint32_t(sizeof(IndirectDrawArgs));
  }
  out.Items(name + ".indirect-commands", commands);
  // A view without indirect commands has no part in the shared buffers, so the two shared files
  // are not created for it.
  if (a.commandCount <= 0) return;
  std::vector<IndirectDrawArgs> arguments(shared.arguments.begin() + a.commandBase,
                                          shared.arguments.begin() + a.commandBase + a.commandCount);
  // The arguments hold their own position in the shared visible entries, so they need the same
  // shift as the commands.
  for (IndirectDrawArgs& entry : arguments) entry.firstVisible -= uint32_t(a.visibleBase);
  out.Items(name + ".shared-arguments", arguments);
  out.Items(name + ".shared-visible", shared.entries.data() + a.visibleBase, a.visibleCount);
}

// The host's allocation calls (without the blocks' addresses), sorted: the
// two views allocate at the same time.
inline void WriteAllocations(FolderWriter& out, const korvo::test::EngineHost& host) {
  using Call = std::tuple<int32_t, int64_t, int32_t, uint32_t, int32_t>;
  std::vector<Call> calls;
  for (const korvo::test::EngineHost::AllocationCall& call : host.AllocationLog()) {
    calls.emplace_back(int32_t(call.function), call.size, call.alignment, call.allocator,
                       call.fromAllocationRoutine);
  }
  // Tuples compare field by field, starting with the function, which gives an order independent of
  // timing. Repeated calls stay as repeated lines, so a changed number of calls shows as well.
  std::sort(calls.begin(), calls.end());
  std::string text;
  for (const Call& c : calls) {
    text += std::to_string(std::get<0>(c)) + " " + std::to_string(std::get<1>(c)) + " " +
            std::to_string(std::get<2>(c)) + " " + std::to_string(std::get<3>(c)) + " " +
            std::to_string(std::get<4>(c)) + "\n";
  }
  out.Bytes("allocations.txt", text.data(), text.size());
}

// Writes the frame's outputs into the folder KORVO_FRAME_OUTPUTS names, if
// it names one. False when a file could not be written.
inline bool WriteIfAsked(FrameScene& scene, const korvo::test::EngineHost& host) {
  const char* folder = std::getenv("KORVO_FRAME_OUTPUTS");
  // Unset and empty both mean that nothing was asked for, which counts as success.
  if (folder == nullptr || *folder == '\0') return true;
  FolderWriter out(folder);
  WriteStore(out, scene.Store());
  out.Items("frame.instance-indexes", scene.InstanceIndexes());
  out.Items("frame.transformed-instances", scene.TransformedInstances());
  out.Items("frame.packed-matrices", scene.PackedMatrices());
  out.Items("frame.spheres", scene.TransformSpheres());
  // Key and value sizes must match those the table was reserved with, as they decide how many
  // bytes are read.
  WriteTable(out, "frame.id-map", *scene.IdMap(), 8, 4);
  // The values are MeshDescriptors, which can point at record lists, so they are left out here and
  // written below with the pointers cleared.
  WriteTable(out, "frame.mesh-map", *scene.MeshMap(), 8, 0);
  // The descriptors of the described meshes (entries a job thread took but
  // did not fill hold nothing).
  std::vector<MeshDescriptor> descriptors;
  UnsafeConcurrentHashTable* meshes = scene.MeshMap();
  // Going by the description's order rather than the table's makes the file independent of which
  // entry each mesh landed in.
  for (const FrameDescription::Mesh& described : scene.Description().meshes) {
    if (meshes->values == nullptr) break;
    const int32_t e = UnsafeConcurrentHashTable::Find<GoldenKey64>(meshes, described.key);
    // A described mesh that the map lacks is skipped, so the file can hold fewer descriptors than
    // there are meshes.
    if (e < 0) continue;
    descriptors.push_back(*reinterpret_cast<const MeshDescriptor*>(meshes->ValueAt(e, sizeof(MeshDescriptor))));
  }
  WriteWithLists<MeshDescriptor, SubMeshRecord>(out, "frame.mesh-descriptors", descriptors,
                                                [](const MeshDescriptor& d, int32_t* count) {
                                                  *count = d.recordCount;
                                                  // An inline descriptor has no separate list to
                                                  // follow; null makes WriteWithLists ignore the count
                                                  // set above.
                                                  return d.isInline != 0 ? nullptr : d.Records();
                                                });
  WriteTable(out, "frame.group-map", *scene.GroupMap(), sizeof(RenderStateKey), 4);
  WriteTable(out, "frame.batch-map", *scene.BatchMap(), sizeof(DrawBatchKey), 4);
  out.Items("frame.groups", scene.Groups());
  out.Items("frame.batches", scene.Batches());
  out.Items("frame.draws", scene.Draws());
  out.Items("frame.grouped-batches", scene.GroupedBatches());
  out.Items("frame.batch-counters", scene.BatchCounters());
  out.Items("frame.batch-instances", scene.BatchInstances());
  WriteView(out, "camera", scene.Camera(), scene.Shared());
  WriteView(out, "shadow", scene.Shadow(), scene.Shared());
  // These counters are shared by both views' allocations, so they are written once and not made
  // relative to either view.
  out.Bytes("frame.shared-counters", &scene.Shared().counters, sizeof(SharedIndirectCounters));
  WriteAllocations(out, host);
  return out.ok();
}

}  // namespace frame_outputs
KERNLIB_ISA_END
