/*
 * Checks the kernels that add and remove batched draws, lay batches and instances out, and select
 * draws. Expected draw keys are worked out separately by ExpectedDraws and fed to BatchModel,
 * which keeps groups, batches and draws in plain vectors and must end up in the same order as the
 * kernels' lists. Keys are compared as raw bytes throughout, so padding counts. In the layout the
 * count job has to run first, because the assign job writes each instance relative to the first
 * entry the count job gave its batch. Further tests use hand-made scenes with fixed numbers, some
 * with lists put out of step on purpose.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernlib/rendering/DrawBatches.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/DrawBatchFixtures.h"
#include "tests/kernlib/rendering/SharedOutputCheck.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using ::testing::ElementsAre;

// Scenes are built with this count and SetUp gives the host the same one, so the scenes and the
// thread indexes agree.
constexpr int32_t kJobThreads = 15;

// Returns the object's memory as a string, so that it can be compared and used as a map key.
// Padding bytes are included, so two keys with equal fields match only if their padding matches
// too.
template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The vector topologies has one entry per sub-mesh, so its size is the sub-mesh count. A lodCount
// of 0 or 1 means a single draw without a LOD index.
struct MeshSpec {
  int32_t meshId;
  int32_t lodCount;
  std::vector<int32_t> topologies;
};

// The meshes and materials of a scene, as the test knows them.
struct Catalogue {
  // Keyed by the value a slot holds in MeshKey(), not by meshId, which is what ends up in the draw
  // key.
  std::map<uint64_t, MeshSpec> meshes;
  std::map<uint64_t, MaterialEntry> materials;

  // Gives the scene the same descriptions that ExpectedDraws reads, so kernels and expectation
  // start from equal data.
  void AddTo(DrawBatchScene& scene) const {
    for (const auto& [key, mesh] : meshes) scene.AddMesh(key, mesh.meshId, mesh.lodCount, mesh.topologies);
    for (const auto& [id, entry] : materials) scene.AddMaterial(id, entry.value, entry.flags);
  }
};

// The draw keys of one instance, worked out from the description of batching.
std::vector<DrawBatchKey> ExpectedDraws(const Catalogue& catalogue, InstanceDataStoreFixture& store, int32_t instance,
                                        int32_t device) {
  // An instance index without a slot draws nothing; the random test passes such indexes, for
  // example -1 and 61 with 60 instances.
  const int32_t s = store.SlotOf(instance);
  if (s < 0) return {};
  const auto mesh = catalogue.meshes.find(store.MeshKey()[s]);
  if (mesh == catalogue.meshes.end()) return {};
  const MeshSpec& spec = mesh->second;
  // A LOD count of 0 still gives one pass of the LOD loop below.
  const int32_t lods = std::max(1, spec.lodCount);
  const int32_t first = store.FirstSubMesh()[s];
  const RendererRecord renderer = store.Renderers()[s];
  // Counts the sub-meshes from the first one on. Mesh 0x13 has four, so first 2 leaves n = 2; flag
  // 0x400 with a limit of 1 cuts that to 1, and a limit of 0 leaves nothing to draw.
  int32_t n = int32_t(spec.topologies.size()) - first;
  if ((renderer.flags & 0x400) && store.SubMeshLimit()[s] < n) n = store.SubMeshLimit()[s];
  // Also catches a first sub-mesh past the end: mesh 0x12 has one sub-mesh, so first 2 gives n =
  // -1. Below this line n - 1 is a valid offset.
  if (n < 1) return {};
  const MaterialListRecord& materials = store.Materials()[s];
  std::vector<const MaterialEntry*> found;
  bool indirect = true;
  // A separate pass over the materials is needed because indirect is part of the render state that
  // all keys of the instance share. One material can turn it off for the others, so it must be
  // settled before the first key is built.
  for (int32_t k = 0; k < materials.materialCount; ++k) {
    const auto entry = catalogue.materials.find(materials.inlineIds[k]);
    found.push_back(entry == catalogue.materials.end() ? nullptr : &entry->second);
    if (found.back() == nullptr) continue;
    // Surplus materials reuse the last sub-mesh: with first = 1, n = 2 and three materials the
    // sub-meshes are 1, 2 and 2.
    const int32_t topology = spec.topologies[size_t(first + std::min(k, n - 1))];
    const bool flag4 = (entry->second.flags & 4) != 0;
    // A material that is present with value 0 still takes part in this decision, although it gives
    // no key later. An absent one was skipped above.
    if ((topology == 2 && !flag4) || (device == 16 && flag4)) indirect = false;
  }
  RenderStateKey state;
  // Clears the padding as well as the fields, since Bytes() compares both.
  std::memset(&state, 0, sizeof(state));
  state.layer = renderer.layer;
  state.rendererWord = renderer.value;
  // The flag word is split into bit fields. For 0x18A, bits 7-8 give 3, bits 2-3 give shadow mode
  // 2 and bit 1 gives 1.
  state.rendererFlags78 = (renderer.flags >> 7) & 3;
  state.shadowMode = (renderer.flags >> 2) & 3;
  state.rendererFlag1 = (renderer.flags >> 1) & 1;
  state.renderStateValue = uint32_t(store.RenderState()[s]);
  state.indirectAllowed = indirect;
  std::vector<DrawBatchKey> keys;
  const int16_t lighting = store.LightingIndex()[s];
  for (int32_t k = 0; k < int32_t(found.size()); ++k) {
    // Skipping a material does not shift the others: k keeps counting, so a later material keeps
    // its own sub-mesh.
    if (found[k] == nullptr || found[k]->value == 0) continue;
    const int32_t flags = found[k]->flags;
    // LODs run inside materials, and the model appends in this order, so it fixes the positions of
    // new batches and draws. Mesh 0x11 with two usable materials gives six keys.
    for (int32_t j = 0; j < lods; ++j) {
      DrawBatchKey key;
      std::memset(&key, 0, sizeof(key));
      // With flag 1 the renderer id becomes part of the key, so two renderers can't land in the
      // same batch. Without it the field is 0 and equal draws merge.
      key.sortRendererId = (flags & 1) ? store.RendererId()[s] : 0;
      key.meshId = spec.meshId;
      key.subMeshIndex = first + std::min(k, n - 1);
      key.meshLodIndex = spec.lodCount < 2 ? -1 : j;
      key.materialValue = found[k]->value;
      // Bit 0x20 is set in every key and the rest depend on material and lighting. Material flags
      // 4 | 8 with lighting index 2 give 0x20 | 0x10 | 0x40 = 0x70.
      key.batchFlags = 0x20 | ((flags & 1) ? 0x8 : 0) | ((flags & 8) ? 0x10 : 0) | ((flags & 2) ? 0x2 : 0) |
                       (lighting >= 0 ? 0x40 : 0);
      // Only the low six bits of the handle go into the key: 4 << 6 | 9 gives 9.
      key.handleType = int16_t(store.Handle()[s] & 63);
      key.renderState = state;
      key.lightingIndex = lighting;
      keys.push_back(key);
    }
  }
  return keys;
}

// The batch state as lists and maps of key bytes, changed as described:
// new groups and batches at the end, released ones replaced by the last.
class BatchModel {
 public:
  // Appends one draw per key. A group counts its batches and a batch counts its instances, so
  // adding a second instance to a known batch leaves the group count alone.
  void Add(const std::vector<DrawBatchKey>& keys, int32_t instance) {
    for (const DrawBatchKey& key : keys) {
      const std::string state = Bytes(key.renderState);
      if (!groupIndex_.count(state)) {
        // The size is read before the push_back, so it is the position the new group is about to
        // take. The batch below is entered the same way.
        groupIndex_[state] = int32_t(groups.size());
        groups.push_back({state, 0});
      }
      const std::string batch = Bytes(key);
      if (!batchIndex_.count(batch)) {
        batchIndex_[batch] = int32_t(batches.size());
        batches.push_back({batch, 0});
      }
      int32_t& count = batches[size_t(batchIndex_[batch])].second;
      // A count of 0 means the batch was appended just now, because Remove takes out a batch as
      // soon as its count reaches 0. The group therefore counts each batch once.
      if (count == 0) groups[size_t(groupIndex_[state])].second += 1;
      count += 1;
      draws.push_back({batch, instance});
    }
  }
  // Positions must be ascending and distinct. They are handled from the back, each hole being
  // filled with the last remaining draw: of draws 0 to 4, removing {1, 3} first puts draw 4 at 3,
  // then moves it on to 1, leaving 0, 4, 2.
  void Remove(const std::vector<int32_t>& positions) {
    const size_t length = draws.size();
    for (size_t k = 0; k < positions.size(); ++k) {
      const size_t at = size_t(positions[positions.size() - 1 - k]);
      // The key has to be read before the slot is overwritten below, otherwise the count of the
      // moved draw's batch would drop.
      const int32_t b = batchIndex_.at(draws[at].first);
      if (--batches[size_t(b)].second == 0) ReleaseBatch(b);
      draws[at] = draws[length - 1 - k];
    }
    // The list shrinks only after the loop, because length - 1 - k counts from the original
    // length.
    draws.resize(length - positions.size());
  }

  std::vector<std::pair<std::string, int32_t>> groups;   // key, batch count
  std::vector<std::pair<std::string, int32_t>> batches;  // key, instance count
  std::vector<std::pair<std::string, int32_t>> draws;    // key, instance

 private:
  template <typename List>
  static void MoveLast(List& list, std::map<std::string, int32_t>& index, int32_t at) {
    // A copy, not a reference: the element it comes from is overwritten before the function ends.
    const std::string released = list[size_t(at)].first;
    // The moved entry is re-indexed before the released one is erased. If the released record is
    // itself the last, this line writes its own entry and the next removes it; the other way
    // round, a key without a record would stay in the index.
    index[list.back().first] = at;
    index.erase(released);
    list[size_t(at)] = list.back();
    list.pop_back();
  }
  void ReleaseBatch(int32_t b) {
    // The render state is 28 bytes at offset 32 of the batch key. Both numbers follow the layout
    // of DrawBatchKey, so a change to its fields must be matched here, or the lookup below throws.
    const std::string state = batches[size_t(b)].first.substr(32, 28);
    const int32_t g = groupIndex_.at(state);
    // A group goes with its last batch, by the same swap with the last element, so group positions
    // change independently of batch positions.
    if (--groups[size_t(g)].second == 0) MoveLast(groups, groupIndex_, g);
    MoveLast(batches, batchIndex_, b);
  }

  // Both maps hold the inverse of their list: groupIndex_ of groups[g].first is g, and likewise
  // for batches. Appending and MoveLast both keep this true.
  std::map<std::string, int32_t> groupIndex_;
  std::map<std::string, int32_t> batchIndex_;
};

class KERNLIB_SUITE(DrawBatches) : public KernelTest {
 protected:
  // The base class sets up first, and then the thread index count is set for the test.
  void SetUp() override {
    KernelTest::SetUp();
    host.SetThreadIndexCount(kJobThreads);
  }

  // The list points into the by-value vector, which lives until the kernel returns. Groups,
  // batches and draws are appended to the lists the scene already has.
  static void Add(DrawBatchScene& scene, std::vector<int32_t> instances) {
    const Int32List list = {instances.data(), int32_t(instances.size()), 0};
    AddBatchedDraws(&list, &scene.store.Store(), scene.MeshMap(), scene.MaterialMap(), &scene.groupMapRef,
                    &scene.groups, &scene.batchMapRef, &scene.batches, &scene.draws);
  }
  // The two layout jobs on the scene's lists: the grouped batch list, then
  // each batch's part of the batch instance list.
  static void CountDraws(DrawBatchScene& scene, const UnsafeConcurrentHashTable* groupMap,
                         std::vector<int32_t>& grouped, int32_t entries) {
    // Zero-initialised, so a field that isn't set below is 0. The job writes its results into
    // grouped and into the firstEntry of the batch records and group descriptors.
    CountBatchDrawsData count = {};
    count.groupMap = groupMap;
    count.groups = &scene.groups;
    count.batches = &scene.batches;
    count.groupedBatches = grouped.data();
    count.entriesToLayOut = entries;
    JobRunner::RunSingle(AsJob(&CountBatchDrawsJob), &count);
  }
  // Needs the firstEntry values written by CountDraws. The counters must start at 0 and take 16
  // elements per batch, and laidOut must have room for the instance counts of all batches
  // together.
  static void AssignInstances(DrawBatchScene& scene, std::vector<int32_t>& counters, std::vector<int32_t>& laidOut,
                              const RangeShape& shape, int32_t threads) {
    AssignBatchInstancesData assign = {};
    assign.batchMap = scene.batchMapRef.table;
    assign.draws = &scene.draws;
    assign.batches = &scene.batches;
    assign.counters = counters.data();
    assign.batchInstances = laidOut.data();
    JobRunner::RunShared(AsJob(&AssignBatchInstancesJob), &assign, scene.draws.length, shape, threads);
  }
  static void Remove(DrawBatchScene& scene, std::vector<int32_t> positions) {
    const Int32List list = {positions.data(), int32_t(positions.size()), 0};
    RemoveBatchedDraws(&list, &scene.draws, &scene.groupMapRef, &scene.batchMapRef, &scene.groups, &scene.batches);
  }

  // The kernels' lists equal the model's, and each map is a bijection with
  // its list.
  static void ExpectState(DrawBatchScene& scene, const BatchModel& model) {
    // The sizes are asserted before the loops, because these index the model's vectors with the
    // kernels' lengths.
    const auto groups = scene.Groups();
    const auto batches = scene.Batches();
    const auto draws = scene.Draws();
    ASSERT_EQ(groups.size(), model.groups.size());
    ASSERT_EQ(batches.size(), model.batches.size());
    ASSERT_EQ(draws.size(), model.draws.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(Bytes(groups[g].key), model.groups[g].first) << "group " << g;
      EXPECT_EQ(groups[g].batchCount, model.groups[g].second) << "group " << g;
    }
    // Summed in 64 bits while walking the batches, then compared with the number of draws: each
    // draw must be counted in exactly one batch.
    int64_t instances = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
      EXPECT_EQ(Bytes(batches[b].key), model.batches[b].first) << "batch " << b;
      EXPECT_EQ(batches[b].instanceCount, model.batches[b].second) << "batch " << b;
      const SubMeshRecord& subMesh = batches[b].subMesh;
      EXPECT_EQ(subMesh.argument4, batches[b].key.meshId);
      EXPECT_EQ(subMesh.argument8, batches[b].key.subMeshIndex);
      // The expected index count encodes sub-mesh and LOD: sub-mesh 2 at LOD 1 gives 201. A LOD
      // index of -1 counts as 0, so a record filled for the wrong sub-mesh or LOD shows up here.
      EXPECT_EQ(subMesh.indexCount, 100 * batches[b].key.subMeshIndex + std::max(0, batches[b].key.meshLodIndex));
      instances += batches[b].instanceCount;
    }
    EXPECT_EQ(instances, int64_t(draws.size())) << "the counts add up to the records";
    for (size_t d = 0; d < draws.size(); ++d) {
      EXPECT_EQ(Bytes(draws[d].key), model.draws[d].first) << "draw " << d;
      EXPECT_EQ(draws[d].instanceIndex, model.draws[d].second) << "draw " << d;
      EXPECT_EQ(draws[d].zero, 0);
    }
    ExpectBijection<RenderStateKeyRule>(scene.groupMapRef.table, groups);
    ExpectBijection<DrawBatchKeyRule>(scene.batchMapRef.table, batches);
  }
  template <typename Rule, typename Record>
  static void ExpectBijection(UnsafeConcurrentHashTable* map, const std::vector<Record>& list) {
    // Reads the entries by following the bucket chains, so a key that is stored but can't be
    // reached from its bucket does not count.
    const auto entries = ChainedEntries<Rule>(map);
    ASSERT_EQ(entries.size(), list.size());
    std::set<int32_t> positions;
    for (const auto& [entry, key] : entries) {
      ASSERT_GE(entry, 0) << "a cycle or a key in the wrong bucket";
      int32_t position;
      // The map's value is the record's position in the list, held as four raw bytes. It goes
      // stale when a record is moved, unless the kernel updates it.
      std::memcpy(&position, map->ValueAt(entry, 4), 4);
      ASSERT_GE(position, 0);
      ASSERT_LT(position, int32_t(list.size()));
      EXPECT_EQ(Bytes(list[size_t(position)].key), Bytes(key));
      positions.insert(position);
    }
    // There are as many entries as records, so if the positions are also all different, each
    // record has exactly one entry.
    EXPECT_EQ(positions.size(), list.size());
  }

  // Lays the instances out with the two layout jobs and checks that each
  // group's batches and each batch's instances sit in their parts.
  static void ExpectLayout(DrawBatchScene& scene, int32_t batchSize) {
    const int32_t batchCount = scene.batches.length;
    // Entries start at -1, so one the job did not write fails the check below. The extra element
    // keeps the vector non-empty when there are no batches.
    std::vector<int32_t> grouped(size_t(batchCount) + 1, -1);
    CountDraws(scene, scene.groupMapRef.table, grouped, batchCount);
    // The counter of batch b sits at index 16 * b, that is 64 bytes from the next one, so threads
    // counting in different batches don't share a 64-byte stretch.
    std::vector<int32_t> counters(size_t(batchCount) * 16 + 1, 0);
    std::vector<int32_t> laidOut(size_t(scene.draws.length) + 1, -1);
    AssignInstances(scene, counters, laidOut, RangeShape{batchSize, false, false, uint32_t(batchSize)}, kJobThreads);

    const auto groups = scene.Groups();
    const auto batches = scene.Batches();
    // Groups must follow each other without gaps: batch counts 2 and 3 give first entries 0 and 2,
    // and the sum 5 must equal the number of batches.
    int32_t first = 0;
    for (const DrawRangeDescriptor& group : groups) {
      EXPECT_EQ(group.firstEntry, first);
      for (int32_t e = group.firstEntry; e < group.firstEntry + group.batchCount; ++e) {
        ASSERT_GE(grouped[size_t(e)], 0);
        EXPECT_EQ(Bytes(batches[size_t(grouped[size_t(e)])].key.renderState), Bytes(group.key));
      }
      first += group.batchCount;
    }
    EXPECT_EQ(first, batchCount);
    // A multiset, because the order of instances within a batch depends on which thread gets there
    // first. Only the contents of each part are fixed.
    std::map<std::string, std::multiset<int32_t>> instancesOf;
    for (const BatchedDrawRecord& draw : scene.Draws()) instancesOf[Bytes(draw.key)].insert(draw.instanceIndex);
    // Runs over the batches in grouped order, not in list order, since that is the order in which
    // their instance parts follow one another.
    int32_t running = 0;
    for (int32_t e = 0; e < batchCount; ++e) {
      const DrawBatchRecord& batch = batches[size_t(grouped[size_t(e)])];
      EXPECT_EQ(batch.firstEntry, running);
      // After the job each counter must have reached the batch's instance count, one step per
      // instance placed.
      EXPECT_EQ(counters[size_t(grouped[size_t(e)]) * 16], batch.instanceCount);
      const std::multiset<int32_t> placed(laidOut.begin() + batch.firstEntry,
                                          laidOut.begin() + batch.firstEntry + batch.instanceCount);
      EXPECT_EQ(placed, instancesOf[Bytes(batch.key)]);
      running += batch.instanceCount;
    }
  }
};

// Four meshes (one with three LODs, one absent from the map) and materials
// with every flag, one with value 0 and one absent.
Catalogue SampleCatalogue() {
  Catalogue c;
  c.meshes[0x10] = {501, 0, {0, 0, 0}};
  c.meshes[0x11] = {502, 3, {0, 2}};
  c.meshes[0x12] = {503, 1, {2}};
  c.meshes[0x13] = {504, 2, {3, 0, 5, 4}};
  c.materials[0xA0] = {7, 0};
  c.materials[0xA1] = {8, 1};
  c.materials[0xA2] = {-9, 4 | 8};
  c.materials[0xA3] = {10, 2};
  c.materials[0xA4] = {0, 0};
  // Negative as int32_t but larger than 7 as uint32_t; the selection test relies on this
  // difference.
  c.materials[0xA5] = {int32_t(0x80000001), 4};
  return c;
}

// Two instances of mesh 0x10, one with material 0xA0 and one with 0xA3: one
// draw in each of two batches once added.
// 300 instances of mesh 0x10, the odd ones of material 0xA0 (value 7), the
// even ones of 0xA5; their indexes.
std::vector<int32_t> DescribeAlternatingMaterials(DrawBatchScene& scene) {
  SampleCatalogue().AddTo(scene);
  // Instance index and slot are the same here. Each instance has one material and mesh 0x10 has no
  // LODs, so instance d gives exactly draw d, and the selection tests can use the same numbers for
  // both.
  scene.store.MapIdentity(300);
  std::vector<int32_t> all(300);
  for (int32_t s = 0; s < 300; ++s) {
    scene.store.MeshKey()[s] = 0x10;
    scene.SetMaterials(s, {s % 2 ? 0xA0u : 0xA5u});
    all[size_t(s)] = s;
  }
  return all;
}

// Both instances share one group: the flag 2 of material 0xA3 goes into the batch flags and not
// into the render state. Added in order, instance s gives draw s and batch s.
void DescribeTwoBatches(DrawBatchScene& scene) {
  SampleCatalogue().AddTo(scene);
  scene.store.MapIdentity(2);
  for (int32_t s = 0; s < 2; ++s) scene.store.MeshKey()[s] = 0x10;
  scene.SetMaterials(0, {0xA0});
  scene.SetMaterials(1, {0xA3});
}

// Fills a slot from narrow ranges, so that many instances share groups and batches and removals
// often leave a batch alive. Each random() call shifts all later values, so adding or reordering
// one changes the whole sequence for a given seed.
void RandomInstance(std::mt19937& random, DrawBatchScene& scene, int32_t slot) {
  InstanceDataStoreFixture& store = scene.store;
  const uint64_t meshKeys[] = {0x10, 0x11, 0x12, 0x13, 0x19};
  // 0x19 is not in the catalogue, so about one instance in five draws nothing.
  store.MeshKey()[slot] = meshKeys[random() % 5];
  store.FirstSubMesh()[slot] = uint16_t(random() % 3 == 0 ? random() % 3 : 0);
  store.SubMeshLimit()[slot] = uint16_t(random() % 3);
  // The mask 0x7FF keeps bit 0x400, which switches the sub-mesh limit on.
  store.Renderers()[slot] = {int32_t(random() % 3), uint16_t(random() & 0x7FF), uint8_t(random() % 2), 0};
  store.RenderState()[slot] = int32_t(random() % 2);
  store.LightingIndex()[slot] = int16_t(random() % 3 == 0 ? random() % 4 : -1);
  // The slot goes above the low six bits and a type of 0 to 2 into them, so handles differ while
  // the type in the key repeats.
  store.Handle()[slot] = int32_t(slot << 6 | int32_t(random() % 3));
  store.RendererId()[slot] = 0x9000 + uint64_t(slot);
  const uint64_t ids[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xAF};
  std::vector<uint64_t> materials;
  // Zero to three materials, repeats allowed. A repeated one can give the same key twice, and then
  // the batch counts the same instance twice.
  for (uint32_t k = random() % 4; k > 0; --k) materials.push_back(ids[random() % 7]);
  scene.SetMaterials(slot, materials);
}

// Runs 120 random steps on kernels and model side by side and compares the complete state after
// each one, so a failure points to the step that caused it.
TEST_F(KERNLIB_SUITE(DrawBatches), RandomAddsAndRemovalsAgreeWithTheModel) {
  std::mt19937 random(77);
  const int32_t instances = 60;
  DrawBatchScene scene(kJobThreads, instances);
  const Catalogue catalogue = SampleCatalogue();
  catalogue.AddTo(scene);
  scene.store.MapIdentity(instances);
  for (int32_t s = 0; s < instances; ++s) RandomInstance(random, scene, s);
  // Must be the same device number that is passed to ExpectedDraws below, as it decides whether a
  // render state allows indirect drawing.
  host.SetGraphicsDeviceType(16);

  BatchModel model;
  std::set<int32_t> live;
  for (int step = 0; step < 120; ++step) {
    if (random() % 3 != 0 || live.empty()) {
      std::vector<int32_t> added;
      for (int k = 0; k < 4; ++k) {
        // Gives -2 to 61, while only 0 to 59 have a slot.
        const int32_t i = int32_t(random() % (instances + 4)) - 2;  // some without a slot
        // An instance that is already live or already chosen is left out, so no instance is added
        // a second time before it was removed.
        if (live.count(i) || std::count(added.begin(), added.end(), i)) continue;
        added.push_back(i);
      }
      Add(scene, added);
      for (int32_t i : added) {
        model.Add(ExpectedDraws(catalogue, scene.store, i, 16), i);
        live.insert(i);
      }
    } else {
      std::set<int32_t> gone;
      // Picks up to three instances; the set drops repeated picks. live isn't empty here, so the
      // modulo is never taken by 0.
      for (int k = 0; k < 3; ++k) gone.insert(*std::next(live.begin(), long(random() % live.size())));
      std::vector<int32_t> positions;
      // Walking the draws upwards gives ascending, distinct positions, as both removals need. They
      // are taken from the model, which ExpectState found equal to the kernels' list after the
      // previous step.
      for (size_t d = 0; d < model.draws.size(); ++d) {
        if (gone.count(model.draws[d].second)) positions.push_back(int32_t(d));
      }
      Remove(scene, positions);
      model.Remove(positions);
      for (int32_t i : gone) live.erase(i);
    }
    ExpectState(scene, model);
    // The range size changes with the step: 1 at step 0, 4 at step 10 and 7 at step 20.
    if (step % 10 == 0) ExpectLayout(scene, 1 + step % 7);
    // Once the two states differ, every later step would fail as well, so the test stops at the
    // first one.
    if (HasFatalFailure() || HasFailure()) return;
  }
  EXPECT_GT(scene.batches.length, 5) << "the sequence should build up batches";

  // Removing every draw at once must release all batches and groups and leave both maps empty.
  std::vector<int32_t> all;
  for (int32_t d = 0; d < scene.draws.length; ++d) all.push_back(d);
  Remove(scene, all);
  model.Remove(all);
  ExpectState(scene, model);
  EXPECT_EQ(scene.groups.length, 0);
  EXPECT_EQ(scene.batches.length, 0);
  EXPECT_EQ(scene.draws.length, 0);
}

TEST_F(KERNLIB_SUITE(DrawBatches), SubMeshesMaterialsAndSortingAsDescribed) {
  DrawBatchScene scene(kJobThreads, 8);
  Catalogue catalogue = SampleCatalogue();
  catalogue.AddTo(scene);
  scene.store.MapIdentity(4);
  for (int32_t s = 0; s < 4; ++s) {
    // All four renderers have the same record, so differences between groups come from mesh
    // topology and material flags only.
    scene.store.Renderers()[s] = {1, 0, 0, 0};
    scene.store.Handle()[s] = s << 6 | 1;
    scene.store.RendererId()[s] = 0x9000 + uint64_t(s);
  }
  // 3 sub-meshes, 1 material: sub-mesh 0 only.
  scene.store.MeshKey()[0] = 0x10;
  scene.SetMaterials(0, {0xA0});
  // 1 sub-mesh, 3 materials (one missing from the map): sub-mesh 0 twice.
  scene.store.MeshKey()[1] = 0x12;
  scene.SetMaterials(1, {0xA0, 0xAF, 0xA3});
  // Depth-sorted: one batch per renderer.
  scene.store.MeshKey()[2] = 0x10;
  scene.SetMaterials(2, {0xA1});
  scene.store.MeshKey()[3] = 0x10;
  scene.SetMaterials(3, {0xA1});
  Add(scene, {0, 1, 2, 3});
  // One call for each of the four instances, not one per material or draw.
  EXPECT_EQ(host.GraphicsDeviceTypeCalls(), 4);

  const auto draws = scene.Draws();
  // One draw for instance 0, two for instance 1 because its absent material is skipped, and one
  // each for instances 2 and 3.
  ASSERT_EQ(draws.size(), 5u);
  EXPECT_EQ(draws[0].key.subMeshIndex, 0);
  EXPECT_EQ(draws[1].key.subMeshIndex, 0);
  EXPECT_EQ(draws[1].key.materialValue, 7);
  EXPECT_EQ(draws[2].key.subMeshIndex, 0);
  EXPECT_EQ(draws[2].key.materialValue, 10);
  // 0x20 plus the 0x2 that flag 2 of material 0xA3 adds; there is no 0x40, as no lighting index is
  // set.
  EXPECT_EQ(draws[2].key.batchFlags, 0x22u);
  EXPECT_EQ(draws[3].key.sortRendererId, 0x9002u);
  EXPECT_EQ(draws[4].key.sortRendererId, 0x9003u);
  EXPECT_EQ(draws[3].key.batchFlags, 0x28u);
  EXPECT_EQ(scene.batches.length, 5) << "sorted renderers do not share a batch";
  // Quads without material flag 4 make the mesh-0x12 group non-indirect.
  EXPECT_EQ(draws[1].key.renderState.indirectAllowed, 0);
  EXPECT_EQ(draws[0].key.renderState.indirectAllowed, 1);
  // Instances 0, 2 and 3 share a render state. Instance 1 differs in indirectAllowed alone, and
  // that is enough for a second group.
  EXPECT_EQ(scene.groups.length, 2);
}

// Material 0xA5 has flag 4 and mesh 0x10 has topology 0, so the topology rule can't be what turns
// indirect off. The device number alone makes the difference.
TEST_F(KERNLIB_SUITE(DrawBatches), DeviceSixteenMakesAFlagFourGroupNonIndirect) {
  for (const int32_t device : {2, 16}) {
    DrawBatchScene scene(kJobThreads, 2);
    SampleCatalogue().AddTo(scene);
    scene.store.MapIdentity(1);
    scene.store.Renderers()[0] = {1, 0, 0, 0};
    scene.store.MeshKey()[0] = 0x10;
    scene.SetMaterials(0, {0xA0, 0xA5});
    host.SetGraphicsDeviceType(device);
    Add(scene, {0});
    ASSERT_EQ(scene.groups.length, 1);
    EXPECT_EQ(scene.Groups()[0].key.indirectAllowed, device == 16 ? 0 : 1);
    // The material without flag 4 stays in the same group: the decision holds for the whole
    // instance, so both batches share one render state.
    EXPECT_EQ(scene.Groups()[0].batchCount, 2);
  }
}

TEST_F(KERNLIB_SUITE(DrawBatches), NothingToDrawAddsNoGroupAndAsksNoDevice) {
  DrawBatchScene scene(kJobThreads, 4);
  SampleCatalogue().AddTo(scene);
  scene.store.MapIdentity(3);
  scene.store.MeshKey()[0] = 0x19;  // no descriptor
  scene.SetMaterials(0, {0xA0});
  scene.store.MeshKey()[1] = 0x10;
  scene.SetMaterials(1, {0xA4, 0xAF});  // value 0 and absent
  scene.store.MeshKey()[2] = 0x10;
  // Mesh 0x10 has three sub-meshes, so starting at 3 leaves 3 - 3 = 0.
  scene.store.FirstSubMesh()[2] = 3;  // no sub-mesh left
  scene.SetMaterials(2, {0xA0});
  Add(scene, {0, 1, 2, -1, 9});
  // By the steps in ExpectedDraws only instance 1 gets as far as its materials. The others stop
  // earlier, at the slot, the mesh or the sub-mesh count.
  EXPECT_EQ(host.GraphicsDeviceTypeCalls(), 1);
  EXPECT_EQ(scene.groups.length, 0);
  EXPECT_EQ(scene.batches.length, 0);
  EXPECT_EQ(scene.draws.length, 0);
}

TEST_F(KERNLIB_SUITE(DrawBatches), RemovingTheLastDrawOfTheLastBatchMovesNothing) {
  DrawBatchScene scene(kJobThreads, 4);
  DescribeTwoBatches(scene);
  Add(scene, {0, 1});
  ASSERT_EQ(scene.batches.length, 2);
  const auto before = scene.Batches();
  // Draw 1 is the only one of batch 1, and both are last in their lists. The released record is
  // its own replacement, so batch 0 must keep every byte.
  Remove(scene, {1});
  ASSERT_EQ(scene.batches.length, 1);
  EXPECT_EQ(Bytes(scene.Batches()[0]), Bytes(before[0]));
  EXPECT_EQ(scene.draws.length, 1);
  EXPECT_EQ(scene.groups.length, 1);
  EXPECT_EQ(scene.Groups()[0].batchCount, 1);

  // Positions out of order, repeated or past the end change nothing.
  for (const std::vector<int32_t>& bad : {std::vector<int32_t>{0, 0}, {1}, {-1}}) {
    // The list is refused as a whole: {0, 0} starts with a valid position, and still draw 0 stays.
    Remove(scene, bad);
    EXPECT_EQ(scene.draws.length, 1);
    EXPECT_EQ(scene.batches.length, 1);
  }
}

TEST_F(KERNLIB_SUITE(DrawBatches), ADrawWhoseBatchIsUnknownTouchesNoBatch) {
  DrawBatchScene scene(kJobThreads, 4);
  DescribeTwoBatches(scene);
  Add(scene, {0, 1});
  ASSERT_EQ(scene.draws.length, 2);
  // A record whose key no batch has (the engine's lists out of step).
  static_cast<BatchedDrawRecord*>(scene.draws.pointer)[0].key.materialValue = 12345;
  // Kept to show that the later removal leaves the instance count of batch 0 as it was.
  const auto batchesBefore = scene.Batches();

  std::vector<int32_t> grouped(2, -1);
  CountDraws(scene, scene.groupMapRef.table, grouped, 2);
  std::vector<int32_t> counters(32, 0);
  std::vector<int32_t> laidOut(2, -1);
  AssignInstances(scene, counters, laidOut, RangeShape{}, 2);
  EXPECT_EQ(counters[0], 0) << "batch 0 is not charged for the unknown draw";
  EXPECT_EQ(counters[16], 1);
  // Batch 0 has its part at entry 0, which stays -1 because draw 0 finds no batch. Batch 1 starts
  // at entry 1 and receives instance 1.
  EXPECT_THAT(laidOut, ElementsAre(-1, 1));

  // The last draw moves into position 0, so the remaining record is the one of instance 1. No
  // count drops to 0, and both batches stay.
  Remove(scene, {0});
  EXPECT_EQ(scene.draws.length, 1) << "the record still goes";
  ASSERT_EQ(scene.batches.length, 2);
  EXPECT_EQ(scene.Batches()[0].instanceCount, batchesBefore[0].instanceCount);
  EXPECT_EQ(scene.Draws()[0].instanceIndex, 1);
}

// Group counts, the group map and the entry count out of step with the
// batches: every entry the groups count holds a batch or -1, never a left-
// over word, and only batches the layout reached get a part.
TEST_F(KERNLIB_SUITE(DrawBatches), LayoutEntriesNoBatchFilledNameNone) {
  // One disturbance of the lists with its expected result. The size of grouped is also the size of
  // the buffer handed to the job.
  struct Case {
    const char* what;
    bool emptyGroupMap;
    int32_t countOfGroup0;
    int32_t entriesAboveTheSum;
    std::vector<int32_t> grouped;
    std::vector<int32_t> firstEntries;  // of batches 0 and 1, -7 when not laid out
  };
  // In the stale case group 0 claims two entries but has one batch, so entry 1 is -1 and group 1
  // starts at entry 2. Its batch still has firstEntry 1, because an empty entry adds no instances.
  // A negative count takes no entries, so batch 1 moves up to entry 0 and batch 0 isn't laid out.
  const Case cases[] = {
      {"a group map without the groups", true, 1, 0, {-1, -1}, {-7, -7}},
      {"a stale group count", false, 2, 0, {0, -1, 1}, {0, 1}},
      {"more entries than the groups count", false, 1, 3, {0, 1}, {0, 1}},
      {"a negative group count", false, -1, 0, {1}, {-7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrawBatchScene scene(kJobThreads, 4);
    DescribeTwoBatches(scene);
    // A different render state value separates the two instances into groups 0 and 1, each with
    // one batch.
    scene.store.RenderState()[1] = 7;  // one group per batch
    Add(scene, {0, 1});
    ASSERT_EQ(scene.groups.length, 2);
    ASSERT_EQ(scene.batches.length, 2);
    auto* groups = static_cast<DrawRangeDescriptor*>(scene.groups.pointer);
    auto* batches = static_cast<DrawBatchRecord*>(scene.batches.pointer);
    groups[0].batchCount = c.countOfGroup0;
    // No layout gives -7, so a batch that still has it afterwards was not reached by the job.
    for (int32_t b = 0; b < 2; ++b) batches[b].firstEntry = -7;
    ConcurrentTableRecord emptyMap(kJobThreads);

    // As the engine allocates it: the entries the groups count, not cleared.
    std::vector<int32_t> grouped(c.grouped.size(), int32_t(0xCDCDCDCD));
    // For the case with three extra entries the job is told 5 while the buffer holds 2. It must
    // stop at the sum of the group counts to stay inside.
    CountDraws(scene, c.emptyGroupMap ? emptyMap.table() : scene.groupMapRef.table, grouped,
               int32_t(grouped.size()) + c.entriesAboveTheSum);
    EXPECT_EQ(grouped, c.grouped);
    EXPECT_EQ(batches[0].firstEntry, c.firstEntries[0]);
    EXPECT_EQ(batches[1].firstEntry, c.firstEntries[1]);
  }

  // A batch that counts fewer instances than its draws: the layout of its
  // instances stays inside its part.
  DrawBatchScene scene(kJobThreads, 4);
  DescribeTwoBatches(scene);
  Add(scene, {0, 1});
  ASSERT_EQ(scene.batches.length, 2);
  auto* batches = static_cast<DrawBatchRecord*>(scene.batches.pointer);
  batches[0].instanceCount = 1;
  batches[0].firstEntry = 0;
  // Batch 1 claims no instances although draw 1 belongs to it, so its part is empty and starts
  // just past the buffer.
  batches[1].instanceCount = 0;
  batches[1].firstEntry = 1;
  std::vector<int32_t> counters(32, 0);
  // One element, the sum of the two instance counts. Placing draw 1 would write at index 1, beyond
  // the end.
  std::vector<int32_t> laidOut(1, -1);
  AssignInstances(scene, counters, laidOut, RangeShape{}, 2);
  EXPECT_THAT(laidOut, ElementsAre(0));
}

// Computes the two hashes by hand and looks the keys up in the buckets. This pins the hash formula
// itself, which a round trip through the kernels' own functions would not.
TEST_F(KERNLIB_SUITE(DrawBatches), KeysLandInTheBucketsOfTheirHashes) {
  DrawBatchScene scene(kJobThreads, 2);
  SampleCatalogue().AddTo(scene);
  scene.store.MapIdentity(1);
  scene.store.Renderers()[0] = {-3, uint16_t(0x180 | 0x8 | 0x2), 5, 0};
  scene.store.RenderState()[0] = 77;
  scene.store.MeshKey()[0] = 0x13;
  scene.store.LightingIndex()[0] = 2;
  scene.store.Handle()[0] = 4 << 6 | 9;
  scene.SetMaterials(0, {0xA2});
  // On this device flag 4 of material 0xA2 does not forbid indirect drawing, so the last field
  // hashed below is 1.
  host.SetGraphicsDeviceType(2);
  Add(scene, {0});
  // Render state: layer 5, word -3, bits 7-8 = 3, shadow mode 2, bit 1 set,
  // value 77; mesh 0x13 has line topology, so indirect stays allowed.
  uint32_t h = 5;
  // Each step multiplies by 23 and adds the next field. The arithmetic is unsigned, so -3 and any
  // overflow wrap modulo 2^32 in a defined way.
  h = 23 * h + uint32_t(-3);
  h = 23 * h + 3;
  h = 23 * h + 2;
  h = 23 * h + 1;
  h = 23 * h + 77;
  const uint32_t stateHash = 23 * h + 1 + 1313057851u;
  const UnsafeConcurrentHashTable* groups = scene.groupMapRef.table;
  ASSERT_EQ(scene.groups.length, 1);
  // The table was empty before, so the only group has entry 0 and nothing can stand before it in
  // the chain.
  EXPECT_EQ(groups->buckets[stateHash & groups->bucketMask], 0) << "the group's entry heads its bucket";

  // Batch of LOD 1: mesh 504, sub-mesh 0, material -9, flags 0x20|0x10|0x40,
  // handle type 9, lighting index 2.
  uint32_t b = 23 * (5 + 504u) + (uint32_t(-3) + 0);
  // In the batch hash several steps add two fields at once, for instance shadow mode 2 and
  // material -9 in the next line. The order and the pairing both matter for the result.
  b = 23 * b + (3 + 1);
  b = 23 * b + (2 + uint32_t(-9));
  b = 23 * b + (0x70 + 1);
  b = 23 * b + (77 + 0);
  b = 23 * b + 1;
  b = 23 * b + 9;
  const uint32_t batchHash = 23 * b + 2 + 1940769750u;
  const UnsafeConcurrentHashTable* batches = scene.batchMapRef.table;
  // One material and two LODs give two batches in LOD order, so LOD 1 is at position 1.
  ASSERT_EQ(scene.batches.length, 2);
  bool found = false;
  // The LOD 0 batch may fall into the same bucket, so the whole chain is searched instead of just
  // its head. A negative entry ends it.
  for (int32_t e = batches->buckets[batchHash & batches->bucketMask]; e >= 0; e = batches->next[e]) {
    int32_t position;
    std::memcpy(&position, batches->ValueAt(e, 4), 4);
    found = found || position == 1;
  }
  EXPECT_TRUE(found) << "the LOD-1 batch is chained in its bucket";
  EXPECT_EQ(scene.Batches()[1].key.meshLodIndex, 1);
}

TEST_F(KERNLIB_SUITE(DrawBatches), SelectionJobsFindMaterialsAndInstancesPastABuffer) {
  DrawBatchScene scene(kJobThreads, 400);
  const std::vector<int32_t> all = DescribeAlternatingMaterials(scene);
  Add(scene, all);
  ASSERT_EQ(scene.draws.length, 300);

  // The job expects its values sorted as unsigned numbers. Sorted as signed ones, 0x80000001 would
  // have to come first.
  std::vector<uint32_t> values = {7, 0x80000001u};  // unsigned order
  // -4 belongs to no draw and must simply match nothing.
  std::vector<int32_t> instances = {-4, 3, 150, 299};
  // The same checks run with all 300 draws in one range and with ranges of 7, so that matches are
  // gathered across many small ranges too.
  for (const RangeShape shape : {RangeShape{300, false, false, 0}, RangeShape{7, false, false, 5}}) {
    std::vector<int32_t> out(301, -1);
    UnsafeArrayList output = {out.data(), 0, 301, {1, 0}, 0};
    SelectDrawsData data = {};
    data.sortedItems = values.data();
    // Only the first value, 7, is searched for at first; the second joins in further down.
    data.sortedCount = 1;
    data.draws = &scene.draws;
    data.output = &output;
    JobRunner::RunShared(AsJob(&SelectDrawsByKeyWordJob), &data, 300, shape, 4);
    ASSERT_EQ(output.length, 150);
    std::vector<int32_t> got(out.begin(), out.begin() + 150);
    // Threads append in no fixed order, so the positions are sorted before comparing. Material
    // value 7 belongs to the odd instances, which gives 1, 3, 5 up to 299.
    std::sort(got.begin(), got.end());
    for (int32_t k = 0; k < 150; ++k) EXPECT_EQ(got[size_t(k)], 2 * k + 1);

    // The jobs append behind the current length, so it is reset before the list is used again.
    output.length = 0;
    data.sortedCount = 2;
    JobRunner::RunShared(AsJob(&SelectDrawsByKeyWordJob), &data, 300, shape, 4);
    EXPECT_EQ(output.length, 300) << "0x80000001 sorts after 7 when unsigned";

    output.length = 0;
    data.sortedItems = instances.data();
    data.sortedCount = 4;
    JobRunner::RunShared(AsJob(&SelectDrawsOfInstancesJob), &data, 300, shape, 4);
    got.assign(out.begin(), out.begin() + output.length);
    std::sort(got.begin(), got.end());
    EXPECT_THAT(got, ElementsAre(3, 150, 299));
  }
}

TEST_F(KERNLIB_SUITE(DrawBatches), SelectionJobsStopAtTheOutputCapacity) {
  DrawBatchScene scene(kJobThreads, 300);
  const std::vector<int32_t> all = DescribeAlternatingMaterials(scene);
  Add(scene, all);
  ASSERT_EQ(scene.draws.length, 300);
  // The expected matches for value 7: every odd draw position, 150 in all.
  std::vector<int32_t> odd;
  for (int32_t d = 1; d < 300; d += 2) odd.push_back(d);
  const uint32_t value = 7;  // the material value of 0xA0
  const std::vector<int32_t> instances = all;
  // Holds a reference to the expected matches and a pointer to the sorted values, so both must
  // outlive the loop. They are locals of the test declared before it.
  struct Selection {
    JobFunction job;
    const void* sorted;
    int32_t count;
    const std::vector<int32_t>& matches;
  };
  for (const Selection& selection : {Selection{AsJob(&SelectDrawsByKeyWordJob), &value, 1, odd},
                                     Selection{AsJob(&SelectDrawsOfInstancesJob), instances.data(), 300, all}}) {
    // The helper calls this with an output list and a thread count. The job record is built anew
    // in each call, so nothing carries over from one run to the next.
    ExpectAppendsStopAtTheCapacity(selection.matches, [&](UnsafeArrayList* output, int32_t threads) {
      SelectDrawsData data = {};
      data.sortedItems = selection.sorted;
      data.sortedCount = selection.count;
      data.draws = &scene.draws;
      data.output = output;
      // A single thread gets all draws as one range, while several threads share ranges of 7.
      const RangeShape shape = threads == 1 ? RangeShape{300, false, false, 0} : RangeShape{7, false, false, 5};
      JobRunner::RunShared(selection.job, &data, 300, shape, threads);
    });
  }
}

}  // namespace
KERNLIB_ISA_END
