/*
 * Drives one frame through a camera view and a shadow view and compares what it leaves behind.
 * RunAndCheckFrame is the entry point: it prepares the scene, takes the model's culling bytes with
 * ReferenceCull, draws the views, and then sets ExpectedCommands against ActualCommands for each
 * view. Both return commands keyed by the bytes of their batch key, so Differences can compare
 * them without knowing where they were placed. Placement is checked by ExpectPartition while the
 * output is read. The culling model must run before the views are drawn, because culling updates
 * its bytes in place.
 */
#pragma once

// The reference of a whole frame: what the engine's description says each
// instance becomes (its handle, winding, draws and batches), the culling
// model's bytes of each view, and from them every command of every batch.
// Commands are compared batch by batch, each batch's commands in ascending
// code order, its instances' values as a sorted set: where a batch lands and
// in which order a batch's instances arrive depend on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/CullInstancesReference.h"
#include "tests/kernlib/rendering/DrawOutputModel.h"
#include "tests/kernlib/rendering/FrameScene.h"

KERNLIB_ISA_BEGIN
namespace frame_reference {

// One command as the engine reads it, without where it was placed.
struct Command {
  bool indirect;
  uint32_t flags, mapped, material;
  uint16_t splits, lighting;
  uint32_t meshId;
  uint16_t subMesh, lod;
  // Stays zero for direct commands on both the expected and the actual side, so the comparison
  // holds for them too.
  SubMeshRecord subMesh16;  // indirect: what its arguments carry
  int32_t count;
  std::vector<uint32_t> values;  // sorted
  bool operator==(const Command& o) const {
    return indirect == o.indirect && flags == o.flags && mapped == o.mapped && material == o.material &&
           splits == o.splits && lighting == o.lighting && meshId == o.meshId && subMesh == o.subMesh &&
           lod == o.lod && model::SameBytes(subMesh16, o.subMesh16) && count == o.count && values == o.values;
  }
};

// The raw bytes are the identity of a batch: two keys name the same batch only if all bytes agree,
// any padding included. The resulting map order follows bytes and has no meaning of its own.
inline std::string KeyBytes(const DrawBatchKey& key) {
  return std::string(reinterpret_cast<const char*>(&key), sizeof(key));
}
using Commands = std::map<std::string, std::vector<Command>>;

// The batches of the frame as the description makes them: each batch key
// with its sub-mesh record and the instances drawn in it.
struct ReferenceBatch {
  DrawBatchRecord record;
  std::vector<int32_t> instances;
};

inline std::map<std::string, ReferenceBatch> ReferenceBatches(const FrameScene& scene) {
  const FrameDescription& description = scene.Description();
  std::map<std::string, ReferenceBatch> batches;
  for (int32_t i = 0; i < description.Instances(); ++i) {
    const FrameDescription::Renderer& r = description.renderers[i];
    const FrameDescription::Mesh* mesh = description.FindMesh(r.meshKey);
    // A renderer whose mesh is unknown joins no batch, though it still counts as an instance.
    if (mesh == nullptr) continue;
    const int32_t lods = mesh->record.lodCount > 1 ? mesh->record.lodCount : 1;
    const int32_t subMeshes = mesh->record.subMeshCount;
    // An unknown material keeps value 0 and is skipped when the keys are built. Its place in the
    // list remains, so the materials after it keep their sub-meshes.
    std::vector<MaterialEntry> found(r.materials.size(), MaterialEntry{0, 0});
    // The choice holds for the whole renderer: one sub-mesh of topology 2 whose material lacks
    // flag 4 turns indirect drawing off for all its batches. This loop must therefore finish
    // before the first key is built. It looks at LOD 0 of each sub-mesh.
    bool indirect = true;
    for (size_t k = 0; k < r.materials.size(); ++k) {
      const MaterialEntry* entry = description.FindMaterial(r.materials[k]);
      if (entry == nullptr) continue;
      found[k] = *entry;
      // Materials past the last sub-mesh draw that sub-mesh again: with two sub-meshes, materials
      // 0, 1 and 2 use sub-meshes 0, 1 and 1.
      const int32_t m = int32_t(k) < subMeshes - 1 ? int32_t(k) : subMeshes - 1;
      if (mesh->subMeshes[m * lods].topology == 2 && (entry->flags & 4) == 0) indirect = false;
    }
    RenderStateKey state = {};
    state.layer = r.record.layer;
    state.rendererWord = r.record.value;
    // Three fields are cut out of one flag word. Flags 0x106 give rendererFlags78 = 2, shadowMode
    // = 1 and rendererFlag1 = 1.
    state.rendererFlags78 = (r.record.flags >> 7) & 3;
    state.shadowMode = (r.record.flags >> 2) & 3;
    state.rendererFlag1 = (r.record.flags >> 1) & 1;
    state.renderStateValue = uint32_t(r.renderState);
    state.indirectAllowed = indirect ? 1 : 0;
    for (size_t k = 0; k < found.size(); ++k) {
      if (found[k].value == 0) continue;
      const int32_t m = int32_t(k) < subMeshes - 1 ? int32_t(k) : subMeshes - 1;
      DrawBatchKey key = {};
      // Material flag 1 puts the renderer's id into the key, so renderers with different ids do
      // not share such a batch. Other materials leave 0 here and can merge across renderers. The
      // same flag sets 0x8 below, which asks for a sort position.
      key.sortRendererId = (found[k].flags & 1) ? r.id : 0;
      key.meshId = mesh->engineValue;
      key.subMeshIndex = m;
      key.materialValue = found[k].value;
      key.batchFlags = 0x20 | ((found[k].flags & 1) ? 0x8 : 0) | ((found[k].flags & 8) ? 0x10 : 0) |
                       ((found[k].flags & 2) ? 0x2 : 0) | (r.lightingIndex >= 0 ? 0x40 : 0);
      key.handleType = r.type;
      key.renderState = state;
      key.lightingIndex = r.lightingIndex;
      for (int32_t j = 0; j < lods; ++j) {
        // A mesh with a single LOD gets -1, which makes DrawnInstances ignore the LOD bytes.
        key.meshLodIndex = mesh->record.lodCount < 2 ? -1 : j;
        // A new element starts zeroed, so firstEntry stays 0 and DrawnInstances reads the batch's
        // own list from its start. A later renderer with the same key adds its instance to that
        // list.
        ReferenceBatch& batch = batches[KeyBytes(key)];
        batch.record.key = key;
        // The records of one sub-mesh lie together, one per LOD: with 3 LODs, sub-mesh 1 at LOD 2
        // is record 1 * 3 + 2 = 5.
        batch.record.subMesh = mesh->subMeshes[m * lods + j];
        batch.instances.push_back(scene.InstanceIndexes()[i]);
      }
    }
  }
  // Set last, when the lists are complete, because DrawnInstances takes its loop bound from it.
  for (auto& [bytes, batch] : batches) batch.record.instanceCount = int32_t(batch.instances.size());
  return batches;
}

// A view's culling bytes by the model, from the records as they are before
// the culling job runs.
struct CullBytes {
  std::vector<uint8_t> visibility, meshLods, fades, previousMeshLods, fadeStates;
};
inline CullBytes ReferenceCull(const FrameView& v, int32_t slots) {
  // The model works on copies, so the view keeps its own bytes as input for the kernel.
  CullBytes bytes = {v.visibility, v.meshLods, v.fades, v.previousMeshLods, v.fadeStates};
  CullJobRecord job = v.cull;
  // The copied record still points at the view's arrays until each pointer is redirected. One left
  // out would let the model change what the kernel reads later.
  job.visibility = bytes.visibility.data();
  job.meshLods = bytes.meshLods.data();
  job.fades = bytes.fades.data();
  job.previousMeshLods = bytes.previousMeshLods.data();
  job.meshLodFadeStates = bytes.fadeStates.data();
  job.statistics = nullptr;
  reference::CullModel model(job, nullptr);
  for (int32_t k = 0; k < slots; ++k) model.CullSlot(k);
  return bytes;
}

// Answers as the hash table lookup of the output model does, but by a plain search through the
// description. An unknown type gives 0 in both.
inline uint32_t MappedValue(const FrameDescription& description, int16_t type) {
  for (const auto& [key, value] : description.handleTypeValues) {
    if (key == type) return uint32_t(value);
  }
  return 0;
}

// Every command the view must draw, by batch key. `indirect`: whether the
// view's indirect allocation succeeded.
inline Commands ExpectedCommands(FrameScene& scene, const FrameView& v, const CullBytes& cull,
                                 const std::map<std::string, ReferenceBatch>& batches, bool indirect) {
  const VisibilityLayout& layout = v.lists.layout;
  const int32_t A = layout.extraBitOn != 0, B = layout.fadingBitOn != 0;
  // Handles and bases come from the view's record, but the fades come from the culling model, so a
  // wrong fade byte of the kernel cannot slip into the expected values.
  EmitDrawJobRecord values = v.emit;
  values.fades = cull.fades.data();
  Commands commands;
  for (const auto& [bytes, batch] : batches) {
    const DrawBatchKey& key = batch.record.key;
    const std::vector<model::DrawnInstance> drawn = model::DrawnInstances(
        scene.Store().Store(), batch.record, batch.instances.data(), cull.visibility.data(), cull.meshLods.data());
    // Entries come in ascending code order, the same order in which a batch's commands are read
    // back. A batch that draws nothing adds no key, and ActualCommands skips it likewise.
    for (const model::Entry& entry : model::EntriesOf(drawn)) {
      Command c = {};
      c.indirect = indirect && key.renderState.indirectAllowed != 0;
      const int32_t code = entry.code;
      // From the lowest bit up, a code holds the winding, the fading bit if B, the extra bit if A,
      // and the splits. With only the extra bit on, code 11 (binary 1011) has winding 1, extra 1
      // and split mask 2.
      c.flags = (key.batchFlags & ~0x10u) | uint32_t(code & 1);
      if (B && (code >> 1 & 1)) c.flags |= 0x10;
      const int32_t rule = key.renderState.rendererFlags78;
      if (A && (code >> (1 + B) & 1) && (rule == 1 || rule == 2)) c.flags |= 0x2;
      c.mapped = MappedValue(scene.Description(), key.handleType);
      c.material = uint32_t(key.materialValue);
      c.splits = uint16_t(code >> (1 + A + B));
      c.lighting = uint16_t(key.lightingIndex);
      c.meshId = uint32_t(key.meshId);
      c.subMesh = uint16_t(key.subMeshIndex);
      c.lod = uint16_t(key.meshLodIndex);
      if (c.indirect) c.subMesh16 = batch.record.subMesh;
      c.count = entry.count;
      for (const model::DrawnInstance& d : drawn) {
        if (d.code == code) c.values.push_back(model::InstanceValue(values, d));
      }
      std::sort(c.values.begin(), c.values.end());
      commands[bytes].push_back(c);
    }
  }
  return commands;
}

// The half-open ranges cover [0, total) without gaps or overlaps.
inline void ExpectPartition(std::vector<std::pair<int64_t, int64_t>> ranges, int64_t total, const char* what) {
  std::sort(ranges.begin(), ranges.end());
  int64_t next = 0;
  for (const auto& [begin, end] : ranges) {
    // Empty ranges are skipped wherever they begin. {0, 3} and {3, 5} pass for a total of 5, while
    // {0, 3} and {4, 5} fail at 4. The check after the loop catches a cover that stops short or
    // runs past the total.
    if (begin == end) continue;
    EXPECT_EQ(begin, next) << what << ": a gap or an overlap";
    next = end;
  }
  EXPECT_EQ(next, total) << what;
}

// The fields both kinds of command share.
template <typename DrawnCommand>
void ReadCommonFields(const DrawnCommand& command, Command& c) {
  // Sub-mesh, LOD, count and values are left to the caller, because the two kinds of command keep
  // them in different places.
  c.flags = command.flags;
  c.mapped = command.mappedValue;
  c.material = command.materialValue;
  c.splits = command.splitMask;
  c.lighting = command.lightingIndex;
  c.meshId = command.meshId;
}

// What one view drew, read back as the engine reads it, with the
// invariants of its placement checked on the way.
inline Commands ActualCommands(FrameScene& scene, FrameView& v, const CullBytes& cull) {
  const ViewDrawScene::Outputs& out = *v.out;
  const DrawOutputRecord& output = out.output;
  const IndirectAllocation& allocation = out.indirect;
  // A view without indirect commands is read as wholly direct, even for batches whose key allows
  // indirect drawing.
  const bool indirectView = allocation.commandCount > 0;
  const SharedBuffers& shared = scene.Shared();
  const std::vector<DrawBatchRecord> batches = scene.Batches();
  const int32_t directCommands = output.directCommandCount;
  const int32_t indirectCommands = indirectView ? output.indirectCommandCount : 0;

  // Entries: one run per batch, together exactly the counter's value.
  std::vector<std::pair<int64_t, int64_t>> entries, commandsOf[2], visibleOf[2];
  int64_t visibleTotal = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    const int32_t k = out.batchEntryCount[b];
    entries.push_back({out.batchFirstEntry[b], out.batchFirstEntry[b] + k});
    for (int32_t t = 0; t < k; ++t) visibleTotal += out.entryInstanceCounts[out.batchFirstEntry[b] + t];
  }
  ExpectPartition(entries, out.entryCounter, "entries");
  EXPECT_EQ(directCommands + indirectCommands, out.entryCounter) << "a command per entry";
  // The instance counts of all entries must add up to the visible space of both kinds together.
  // visibleValueCount enters the sum only if there are direct commands.
  EXPECT_EQ(int64_t(directCommands > 0 ? output.visibleValueCount : 0) + (indirectView ? allocation.visibleCount : 0),
            visibleTotal);

  Commands commands;
  for (size_t b = 0; b < batches.size(); ++b) {
    const DrawBatchRecord& batch = batches[b];
    const int32_t k = out.batchEntryCount[b];
    if (k == 0) continue;
    const bool indirect = indirectView && batch.key.renderState.indirectAllowed != 0;
    const int32_t first = out.batchFirstCommand[b];
    commandsOf[indirect].push_back({first, first + k});
    // Both kinds share one sort position array, with the direct commands first.
    const int32_t sortBase = indirect ? directCommands : 0;
    // Lives across all commands of the batch: an instance has one code there, so its packed index
    // may appear in one command only. The fade in the top byte is masked off before the insert.
    std::set<uint32_t> instancesOfBatch;
    for (int32_t t = 0; t < k; ++t) {
      const int32_t index = first + t;
      Command c = {};
      c.indirect = indirect;
      int32_t sortIndex = 0;
      if (indirect) {
        const IndirectDrawCommand& command = output.indirectCommands[index];
        ReadCommonFields(command, c);
        // An indirect command has no field for these two, so they come from the batch and cannot
        // differ in the comparison. The argument record read below shows whether the right
        // sub-mesh was used.
        c.subMesh = uint16_t(batch.key.subMeshIndex);
        c.lod = uint16_t(batch.key.meshLodIndex);
        sortIndex = command.sortIndex;
        // The offset is in bytes, 20 per argument record: command 3 of a view with base 10 must
        // store 260.
        const int32_t a = int32_t(command.argumentsOffset / 20);
        EXPECT_EQ(a, allocation.commandBase + index);
        EXPECT_EQ(command.topology, uint32_t(batch.subMesh.topology));
        const IndirectDrawArgs& arguments = shared.arguments[a];
        c.count = int32_t(arguments.countAndTopology >> 3);
        EXPECT_EQ(arguments.countAndTopology & 7, uint32_t(batch.subMesh.topology));
        EXPECT_EQ(arguments.firstVisible, command.firstVisible);
        // Rebuilt from the arguments that were written, so a wrong one shows up in Differences.
        // The topology comes from the batch, having been compared with the arguments just above.
        c.subMesh16 = {int32_t(batch.subMesh.topology), int32_t(arguments.argument4), int32_t(arguments.argument8),
                       int32_t(arguments.indexCount)};
        // Subtracting the base returns to the view's own numbering, so the slots can be checked as
        // a partition starting at 0.
        const int64_t visible = int64_t(command.firstVisible) - allocation.visibleBase;
        visibleOf[1].push_back({visible, visible + c.count});
        for (int32_t s = 0; s < c.count; ++s) {
          const IndirectVisibleEntry& entry = shared.entries[command.firstVisible + s];
          // A visible entry names its command by the number within the view, not by the shared
          // argument position, and keeps the splits in the low 8 bits.
          EXPECT_EQ(entry.commandAndSplits, uint32_t(index) << 8 | c.splits);
          c.values.push_back(entry.instanceValue);
        }
      } else {
        const DrawCommand& command = output.directCommands[index];
        ReadCommonFields(command, c);
        c.subMesh = command.subMeshIndex;
        c.lod = command.meshLodIndex;
        c.count = int32_t(command.instanceCount);
        sortIndex = command.sortIndex;
        // Widened before the addition so that the end of the span cannot wrap in 32 bits.
        visibleOf[0].push_back({command.firstVisible, int64_t(command.firstVisible) + c.count});
        c.values.assign(output.visibleValues + command.firstVisible,
                        output.visibleValues + command.firstVisible + c.count);
      }
      EXPECT_EQ(sortIndex, (batch.key.batchFlags & kBatchDepthSorted) ? (sortBase + index) * 3 : 0);
      for (uint32_t value : c.values) {
        EXPECT_TRUE(instancesOfBatch.insert(value & 0xFFFFFF).second) << "an instance twice in batch " << b;
      }
      std::sort(c.values.begin(), c.values.end());
      commands[KeyBytes(batch.key)].push_back(c);
    }
    if (batch.key.batchFlags & kBatchDepthSorted) {
      // The batch's position is that of the last instance it drew, in the
      // order the batch lists them.
      const std::vector<model::DrawnInstance> drawn =
          model::DrawnInstances(scene.Store().Store(), batch, scene.BatchInstances().data(),
                                cull.visibility.data(), cull.meshLods.data());
      // Calling back() on an empty list is undefined, so the failure is recorded and the position
      // check skipped.
      if (drawn.empty()) {
        ADD_FAILURE() << "a depth-sorted batch with commands draws nothing";
        continue;
      }
      const float* centre = scene.Store().WorldBounds()[drawn.back().slot].centre;
      EXPECT_EQ(std::vector<float>(output.sortPositions + (sortBase + first) * 3,
                                   output.sortPositions + (sortBase + first) * 3 + 3),
                std::vector<float>(centre, centre + 3));
    }
  }

  // Ranges, commands and visible slots each partition their kind's space.
  std::vector<std::pair<int64_t, int64_t>> ranges[2];
  for (int32_t r = 0; r < output.rangeCount; ++r) {
    const DrawRange& range = output.ranges[r];
    ranges[range.indirect].push_back({range.firstCommand, int64_t(range.firstCommand) + range.commandCount});
  }
  ExpectPartition(ranges[0], directCommands, "direct ranges");
  ExpectPartition(ranges[1], indirectCommands, "indirect ranges");
  ExpectPartition(commandsOf[0], directCommands, "direct commands");
  ExpectPartition(commandsOf[1], indirectCommands, "indirect commands");
  ExpectPartition(visibleOf[0], directCommands > 0 ? output.visibleValueCount : 0, "direct visible values");
  ExpectPartition(visibleOf[1], indirectView ? allocation.visibleCount : 0, "indirect visible entries");
  return commands;
}

inline std::string BatchName(const std::string& bytes) {
  // Copied out rather than cast, since the bytes of a string need not be aligned for the record.
  DrawBatchKey key;
  std::memcpy(&key, bytes.data(), sizeof(key));
  return "batch of mesh " + std::to_string(key.meshId) + " sub-mesh " + std::to_string(key.subMeshIndex) +
         " LOD " + std::to_string(key.meshLodIndex) + " material " + std::to_string(key.materialValue) +
         " renderer " + std::to_string(key.sortRendererId);
}

// Commands that differ, batch by batch, as text.
inline std::vector<std::string> Differences(const Commands& expected, const Commands& actual) {
  std::vector<std::string> differences;
  for (const auto& [key, commands] : expected) {
    const auto found = actual.find(key);
    if (found == actual.end()) {
      differences.push_back(BatchName(key) + ": missing");
    } else if (!(found->second == commands)) {
      // The two counts can be equal in this message: the lists are compared in order, with each
      // field and value.
      differences.push_back(BatchName(key) + ": " + std::to_string(commands.size()) + " commands expected, " +
                            std::to_string(found->second.size()) + " drawn, not the same");
    }
  }
  // The first loop walks the expected batches only, so batches that were drawn without being
  // expected need this second pass.
  for (const auto& [key, commands] : actual) {
    if (expected.count(key) == 0) differences.push_back(BatchName(key) + ": not expected");
  }
  return differences;
}

// How many instances one command set draws in two LOD batches of the same
// draw (a running mesh-LOD fade).
inline int32_t InstancesInTwoLods(const Commands& commands) {
  // With the LOD set to 0 in the key, the LOD batches of one draw fall together, and the count per
  // packed index is the number of LODs it was drawn in. This relies on an instance occurring once
  // per batch, which ActualCommands checks. An instance that fades in two sub-meshes counts twice
  // in the result.
  std::map<std::pair<std::string, uint32_t>, int32_t> lodsOf;
  for (const auto& [bytes, list] : commands) {
    DrawBatchKey key;
    std::memcpy(&key, bytes.data(), sizeof(key));
    key.meshLodIndex = 0;
    for (const Command& c : list) {
      for (uint32_t value : c.values) ++lodsOf[{KeyBytes(key), value & 0xFFFFFF}];
    }
  }
  int32_t twice = 0;
  for (const auto& [draw, lods] : lodsOf) {
    EXPECT_LE(lods, 2);
    twice += lods == 2;
  }
  return twice;
}

// Runs the scene's frame and checks all of it: the store the updates made,
// each view's culling against the model, its commands against the
// reference, the placement invariants and the views' shared allocations.
inline void RunAndCheckFrame(FrameScene& scene, const FrameKernels& kernels) {
  scene.Prepare(kernels);
  const FrameDescription& description = scene.Description();
  InstanceDataStoreFixture& store = scene.Store();
  // A wrong count ends the function here, because the culling reference and the later checks run
  // over this number of slots.
  ASSERT_EQ(store.SlotCount(), description.Instances());
  std::vector<int32_t> perType(64, 0);
  for (int32_t i = 0; i < description.Instances(); ++i) {
    const FrameDescription::Renderer& r = description.renderers[i];
    const int32_t slot = store.SlotOf(scene.InstanceIndexes()[i]);
    ASSERT_GE(slot, 0);
    // Indexes are handed out per type in renderer order: the third renderer of type 2 gets index
    // 2, so its handle is 2 << 6 | 2 = 130.
    EXPECT_EQ(store.Handle()[slot], perType[r.type]++ << 6 | r.type) << "renderer " << i;
    EXPECT_EQ(store.Bit(InstanceDataStoreFixture::kFlippedWinding, slot), FrameDescription::Mirrored(r));
    EXPECT_EQ(store.Bit(InstanceDataStoreFixture::kActive, slot), r.active);
    EXPECT_EQ(store.MeshKey()[slot], r.meshKey);
  }
  const int32_t slots = store.SlotCount();
  const CullBytes cameraCull = ReferenceCull(scene.Camera(), slots);
  const CullBytes shadowCull = ReferenceCull(scene.Shadow(), slots);
  scene.DrawViews(kernels);

  const std::map<std::string, ReferenceBatch> batches = ReferenceBatches(scene);
  EXPECT_EQ(scene.Batches().size(), batches.size());
  int32_t drawnInTwoLods = 0;
  for (auto [view, cull] : {std::pair<FrameView*, const CullBytes*>{&scene.Camera(), &cameraCull},
                            std::pair<FrameView*, const CullBytes*>{&scene.Shadow(), &shadowCull}}) {
    SCOPED_TRACE(view == &scene.Camera() ? "camera" : "shadow cascades");
    EXPECT_EQ(view->visibility, cull->visibility);
    EXPECT_EQ(view->meshLods, cull->meshLods);
    EXPECT_EQ(view->fades, cull->fades);
    EXPECT_EQ(view->previousMeshLods, cull->previousMeshLods);
    EXPECT_EQ(view->fadeStates, cull->fadeStates);
    // Passed on to ExpectedCommands, so if the allocation failed the commands are still compared,
    // as direct ones, after the failure is reported.
    const bool indirect = view->out->indirect.commandCount > 0;
    EXPECT_TRUE(indirect) << "the shared space holds both views";
    const Commands expected = ExpectedCommands(scene, *view, *cull, batches, indirect);
    const Commands actual = ActualCommands(scene, *view, *cull);
    EXPECT_EQ(Differences(expected, actual), std::vector<std::string>());
    drawnInTwoLods += InstancesInTwoLods(actual);
  }
  // Guards the scene itself: without a running fade in it, the drawing of partners would go
  // unchecked.
  EXPECT_GT(drawnInTwoLods, 0) << "no mesh-LOD fade was drawn";

  // The views' indirect allocations lie side by side in the shared space.
  const IndirectAllocation& a = scene.Camera().out->indirect;
  const IndirectAllocation& b = scene.Shadow().out->indirect;
  const SharedBuffers& shared = scene.Shared();
  // The spans are sorted before the check, so either view may have reserved first. Together they
  // must run from 0 to the counter, which leaves no room for a reservation by anything else.
  ExpectPartition({{a.commandBase, a.commandBase + a.commandCount}, {b.commandBase, b.commandBase + b.commandCount}},
                  shared.counters.commandsUsed, "indirect commands of both views");
  ExpectPartition({{a.visibleBase, a.visibleBase + a.visibleCount}, {b.visibleBase, b.visibleBase + b.visibleCount}},
                  shared.counters.visibleUsed, "indirect visible entries of both views");
}

}  // namespace frame_reference
KERNLIB_ISA_END
