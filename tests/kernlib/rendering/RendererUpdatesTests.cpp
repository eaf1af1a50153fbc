/*
 * Tests the jobs and functions that carry renderer, transform, mesh and material changes into the
 * instance store and the lookup tables. Each test builds its inputs with a fixed random seed or by
 * hand, runs the code through JobRunner or calls it directly, and compares the result with a plain
 * model computed here. Jobs are repeated with different thread counts, batch sizes and seeds, so
 * results that depend on the order of threads are compared as sets. Input headers borrow vectors
 * owned by the structs here, which have to stay alive and unmoved during a run.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "kernlib/rendering/MaterialUpdates.h"
#include "kernlib/rendering/MeshDescriptors.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/SharedOutputCheck.h"
#include "tests/kernlib/rendering/TransformJobFixture.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

// The concurrent tables are made for sixteen thread indexes, one more than the number of threads
// the many-thread runs ask for.
constexpr int32_t kThreads = 15;
constexpr int32_t kThreadIndexes = 16;

// Sets the batch size and the shuffle seed and leaves the other fields at their defaults. Tests
// that rely on ranges in ascending order pass seed 0.
RangeShape Shape(int32_t batch, uint32_t seed) {
  RangeShape shape;
  shape.batchSize = batch;
  shape.shuffleSeed = seed;
  return shape;
}

// The reference box transform: centre as a point, extents by |M|, each sum
// left to right.
InstanceBounds ReferenceTransform(const float* m, const InstanceBounds& box) {
  // The matrix is stored by columns: m[4 * column + row], with the translation in m[12] to m[14].
  // Results are compared byte for byte, and another order of float additions could round
  // differently, so the sums are written out step by step. An x scale of -2 with a translation of
  // 5 turns centre 3 and extent 1 into centre -1 and extent 2.
  InstanceBounds out;
  for (int r = 0; r < 3; ++r) {
    float c = m[r] * box.centre[0];
    c = c + m[4 + r] * box.centre[1];
    c = c + m[8 + r] * box.centre[2];
    out.centre[r] = c + m[12 + r];
    float e = std::fabs(m[r]) * box.extents[0];
    e = e + std::fabs(m[4 + r]) * box.extents[1];
    out.extents[r] = e + std::fabs(m[8 + r]) * box.extents[2];
  }
  return out;
}

// Determinant of the 3x3 part, expanded along the first row. Callers use its sign alone: negative
// means that the transform mirrors, which flips the winding.
float ReferenceDeterminant(const float* m) {
  const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

std::vector<float> RandomMatrix(std::mt19937& random) {
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  std::vector<float> m(16);
  for (float& x : m) x = value(random);
  // The last row is made 0, 0, 0, 1, as in an affine transform. The packed output matrices drop
  // that row, so nothing is lost by it.
  m[3] = m[7] = m[11] = 0.0f;
  m[15] = 1.0f;
  return m;
}

InstanceBounds RandomBox(std::mt19937& random) {
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  InstanceBounds box;
  for (int k = 0; k < 3; ++k) {
    box.centre[k] = value(random);
    // Extents are half sizes and must not be negative, unlike the centre.
    box.extents[k] = std::fabs(value(random));
  }
  return box;
}

// Stricter than comparing floats: 0.0 and -0.0 count as different.
bool SameBytes(const InstanceBounds& a, const InstanceBounds& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Renderer descriptions of `count` renderers in two lists, every field filled.
struct DescriptionLists {
  static constexpr int32_t kLists = 2;
  // Fills every vector of both lists first and makes the headers in a second loop, because a
  // header keeps a raw pointer that a later push_back could leave dangling.
  explicit DescriptionLists(int32_t perList, std::mt19937& random) {
    for (int32_t l = 0; l < kLists; ++l) {
      auto& d = lists[l];
      for (int32_t e = 0; e < perList; ++e) {
        d.ids.push_back(0x77000000ull + uint64_t(l) * 1000 + e);
        const std::vector<float> m = RandomMatrix(random);
        d.matrices.insert(d.matrices.end(), m.begin(), m.end());
        d.meshKeys.push_back(random());
        // Zero to six materials, so that both forms of storage occur: up to three ids kept inline
        // and more than three in an owned list.
        const int32_t materials = int32_t(random() % 7);
        // The start of the range is the current size of materialIds, so it has to be recorded
        // before this renderer's ids are appended.
        d.ranges.push_back({int32_t(d.materialIds.size()), materials});
        for (int32_t k = 0; k < materials; ++k) d.materialIds.push_back(0xAA00 + random() % 64);
        d.firstSubMeshes.push_back(uint16_t(random()));
        d.limits.push_back(uint16_t(random()));
        d.bounds.push_back(RandomBox(random));
        // About half of the renderers carry 0x800, the flag the store keeps a count of. The lower
        // eleven bits are random.
        d.renderers.push_back({int32_t(random()), uint16_t(random() % 2 ? 0x800 | random() % 0x800 : random() % 0x800),
                               uint8_t(random()), uint8_t(random())});
        d.lodGroupIds.push_back(random() % 8);
        d.lodMasks.push_back(uint8_t(random()));
        d.meshLods.push_back({int32_t(random() % 5) - 1, float(random() % 100) / 10.0f});
        d.lighting.push_back(int16_t(random()));
        d.states.push_back(int32_t(random()));
      }
      // One bit for each element, rounded up to whole words: 90 elements need two words.
      d.activeWords.assign((perList + 63) / 64, 0);
      for (uint64_t& word : d.activeWords) word = uint64_t(random()) << 32 | random();
    }
    for (auto& d : lists) {
      headers[0].push_back(ListOf(d.ids));
      // Written by hand because the length counts matrices of 16 floats, while ListOf would count
      // the floats.
      headers[1].push_back({d.matrices.data(), int32_t(d.matrices.size() / 16), int32_t(d.matrices.size() / 16), {1, 0}, 0});
      headers[2].push_back(ListOf(d.meshKeys));
      headers[3].push_back(ListOf(d.materialIds));
      headers[4].push_back(ListOf(d.ranges));
      headers[5].push_back(ListOf(d.firstSubMeshes));
      headers[6].push_back(ListOf(d.limits));
      headers[7].push_back(ListOf(d.bounds));
      headers[8].push_back(ListOf(d.renderers));
      headers[9].push_back(ListOf(d.lodGroupIds));
      headers[10].push_back(ListOf(d.lodMasks));
      headers[11].push_back(ListOf(d.meshLods));
      headers[12].push_back(ListOf(d.lighting));
      headers[13].push_back(ListOf(d.states));
      headers[14].push_back(ListOf(d.activeWords));
    }
  }

  // Sets all fifteen pointers whatever the flags say, so a field that is not flagged still has
  // data, and a job that applied it anyway would be noticed. The order of the fields has to match
  // the header numbers used in the constructor. The batch points into this object.
  RendererDescriptionBatch Batch(int32_t flags, int32_t mode) {
    RendererDescriptionBatch batch = {};
    const UnsafeArrayList** fields[] = {&batch.rendererIds,    &batch.matrices,    &batch.meshKeys,
                                        &batch.materialIds,    &batch.materialRanges, &batch.firstSubMeshes,
                                        &batch.subMeshLimits,  &batch.localBounds, &batch.renderers,
                                        &batch.lodGroupIds,    &batch.lodMasks,    &batch.meshLods,
                                        &batch.lightingIndexes, &batch.renderStates, &batch.activeWords};
    for (int f = 0; f < 15; ++f) *fields[f] = headers[f].data();
    batch.flags = flags;
    batch.updateMode = mode;
    return batch;
  }

  struct List {
    std::vector<uint64_t> ids;
    std::vector<float> matrices;
    std::vector<uint64_t> meshKeys;
    std::vector<uint64_t> materialIds;
    std::vector<MaterialRange> ranges;
    std::vector<uint16_t> firstSubMeshes;
    std::vector<uint16_t> limits;
    std::vector<InstanceBounds> bounds;
    std::vector<RendererRecord> renderers;
    std::vector<uint64_t> lodGroupIds;
    std::vector<uint8_t> lodMasks;
    std::vector<MeshLodSetting> meshLods;
    std::vector<int16_t> lighting;
    std::vector<int32_t> states;
    std::vector<uint64_t> activeWords;
  };
  List lists[kLists];
  std::vector<UnsafeArrayList> headers[15];
};

using KERNLIB_SUITE(UpdateInstanceData) = KernelTest;

// Slot s holds instance index s; entries name lists and elements through
// range records; the model is the description applied field by field.
TEST_F(KERNLIB_SUITE(UpdateInstanceData), EveryFlagAndModeMatchesTheModelOnOneAndManyThreads) {
  std::mt19937 random(51);
  DescriptionLists lists(90, random);
  ConcurrentTableRecord lodGroups(kThreadIndexes);
  // Four of the eight LOD group ids are in the map, each with the value id * 10. Renderers with an
  // odd group id must get -1.
  for (uint64_t id = 0; id < 8; id += 2) {
    const int32_t group = int32_t(id * 10);
    UnsafeConcurrentHashTable::AddEntry<GoldenKey64, 4>(lodGroups.table(), id, &group, false, 4, 0);
  }
  // The first value has every flag that is checked below. The others name the material lists
  // alone, the renderer records alone, and the bounds with the active bits; the last names
  // nothing.
  const int32_t flagSets[] = {0xAFFD, 0x8, 0x40, 0x2020, 0x0};
  int run = 0;
  for (int32_t flags : flagSets) {
    for (int32_t mode : {0, 2, 3}) {
      for (int32_t threads : {1, kThreads}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " mode " << mode << " threads " << threads);
        InstanceDataStoreFixture store(200, 1);
        store.MapIdentity(180);
        // What the slots held before: some 0x800 renderers, some lists.
        int32_t flag800 = 0;
        // Gives each slot recognisable old values, so that a kept field can be told from a reset
        // or an overwritten one. Every third slot has 0x800, which makes 60 of 180.
        for (int32_t s = 0; s < 180; ++s) {
          store.Renderers()[s].flags = uint16_t(s % 3 == 0 ? 0x800 : 0x10);
          flag800 += s % 3 == 0;
          store.RendererId()[s] = 5000 + s;
          store.MeshKey()[s] = 6000 + s;
          store.ExtraBytes(0, 0)[s] = 9;
        }
        // The job adjusts this count as flags change, so it has to start out equal to what the
        // slots hold.
        store.SetFlag800Count(flag800);
        const InstanceDataStoreFixture::BitSet kActive = InstanceDataStoreFixture::kActive;
        // Entries 0..179 in ranges of 7 over both lists; entry i -> instance (i * 37) % 180, some skipped.
        std::vector<ListRange> ranges;
        std::vector<int32_t> instanceOf;
        for (int32_t l = 0; l < 2; ++l) {
          // 90 elements in steps of seven give twelve full ranges and one of six for each list.
          for (int32_t first = 0; first < 90; first += 7) {
            const int32_t count = std::min(7, 90 - first);
            ranges.push_back({l, first, int32_t(instanceOf.size()), count});
            for (int32_t k = 0; k < count; ++k) {
              const int32_t entry = int32_t(instanceOf.size());
              // 37 and 180 have no common factor, so the 180 entries map to 180 different
              // instances, and no two threads write the same slot. Entry 1 goes to 37, entry 2 to
              // 74, and entry 5 is skipped.
              instanceOf.push_back(entry % 11 == 5 ? -1 : (entry * 37) % 180);
            }
          }
        }
        InstanceUpdateJobRecord data = {};
        data.ranges = ranges.data();
        data.batch = lists.Batch(flags, mode);
        data.instanceIndexes = instanceOf.data();
        data.lodGroupMap = lodGroups.table();
        data.store = store.Store();
        // The batch size and the seed change with each run, so the combinations also cover
        // different ways of handing out the ranges.
        JobRunner::RunShared(reinterpret_cast<JobFunction>(&UpdateInstanceDataJob), &data, int32_t(ranges.size()),
                             Shape(1 + run % 7, uint32_t(run + 1)), threads);
        ++run;

        int32_t recount = 0;
        // Counts over all slots, including those no entry named, since their old 0x800 flags are
        // part of the total too.
        for (int32_t s = 0; s < 180; ++s) recount += (store.Renderers()[s].flags & 0x800) != 0;
        EXPECT_EQ(store.Flag800Count(), recount);
        for (const ListRange& range : ranges) {
          for (int32_t k = 0; k < range.count; ++k) {
            const int32_t s = instanceOf[range.firstEntry + k];
            if (s < 0) continue;
            const auto& d = lists.lists[range.list];
            const int32_t e = range.firstElement + k;
            // Mode 2 keeps the fields that the flags do not name, while modes 0 and 3 put them
            // back to defaults.
            const bool reset = mode != 2;
            // The renderer id is written in mode 0 alone. Mode 3 resets other fields but keeps the
            // id.
            EXPECT_EQ(store.RendererId()[s], mode == 0 ? d.ids[e] : uint64_t(5000 + s));
            // A named field takes the description's value; otherwise a reset gives 0, and without
            // a reset the old key stays.
            EXPECT_EQ(store.MeshKey()[s], flags & 0x4 ? d.meshKeys[e] : reset ? 0 : uint64_t(6000 + s));
            EXPECT_EQ(store.ExtraBytes(0, 0)[s], reset ? 255 : 9);
            const MaterialListRecord& materials = store.Materials()[s];
            if (flags & 0x8) {
              const MaterialRange& r = d.ranges[e];
              ASSERT_EQ(materials.materialCount, r.count);
              ASSERT_EQ(materials.written, 1);
              ASSERT_EQ(materials.isInline, r.count <= 3 ? 1 : 0);
              // The ids are in the record itself or behind the list pointer, depending on the
              // count, so the comparison has to choose the same place as the job.
              const uint64_t* ids = r.count <= 3 ? materials.inlineIds : static_cast<const uint64_t*>(materials.list.pointer);
              if (r.count > 3) {
                EXPECT_EQ(materials.list.capacity, r.count > 8 ? 16 : 8);
                EXPECT_EQ(materials.inlineCount, 0);
              }
              EXPECT_TRUE(std::equal(ids, ids + r.count, d.materialIds.begin() + r.first));
            } else {
              EXPECT_EQ(materials.written, 0);
            }
            if (flags & 0x20) {
              EXPECT_TRUE(SameBytes(store.LocalBounds()[s], d.bounds[e]));
              EXPECT_TRUE(SameBytes(store.WorldBounds()[s], ReferenceTransform(&d.matrices[16 * e], d.bounds[e])));
            }
            if (flags & 0x80) {
              const uint64_t id = d.lodGroupIds[e];
              // Group id 6 is in the map and gives 60; id 5 is missing and gives -1.
              EXPECT_EQ(store.LodGroup()[s], id % 2 == 0 ? int32_t(id * 10) : -1);
            }
            if (flags & 0x40) {
              EXPECT_EQ(std::memcmp(&store.Renderers()[s], &d.renderers[e], 8), 0);
            } else if (reset) {
              // The default flags do not include 0x800. Resetting a slot that had it must
              // therefore also lower the store's count, which the recount above checks.
              EXPECT_EQ(store.Renderers()[s].flags, 0x285);
            }
            if (flags & 0x100) {
              EXPECT_EQ(store.LodMask()[s], d.lodMasks[e]);
            }
            if (flags & 0x200) {
              EXPECT_EQ(store.MeshLod()[s].forcedLod, d.meshLods[e].forcedLod);
            }
            if (flags & 0x10) {
              EXPECT_EQ(store.FirstSubMesh()[s], d.firstSubMeshes[e]);
            }
            if (flags & 0x8000) {
              EXPECT_EQ(store.SubMeshLimit()[s], d.limits[e]);
            }
            if (flags & 0x400) {
              EXPECT_EQ(store.LightingIndex()[s], d.lighting[e]);
            }
            if (flags & 0x800) {
              EXPECT_EQ(store.RenderState()[s], d.states[e]);
            }
            if (flags & 0x2000) {
              // Picks the element's bit from the words of its list: element 70 is bit 6 of word 1.
              EXPECT_EQ(store.Bit(kActive, s), (d.activeWords[e / 64] >> (e % 64) & 1) != 0);
            } else if (reset) {
              // A reset makes the instance active when the flags do not name the active bits.
              EXPECT_TRUE(store.Bit(kActive, s));
            }
          }
        }
        // Stops at the first combination that fails instead of repeating similar failures for the
        // rest.
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(KERNLIB_SUITE(UpdateInstanceData), NamedFieldsOnlyKeepsTheRestAndMaterialListsReplaceTheirOwner) {
  std::mt19937 random(53);
  DescriptionLists lists(4, random);
  auto& d = lists.lists[0];
  // Three ids still fit inline and four do not, so the two slots show both sides of the limit. The
  // ranges overlap on purpose and share the same ids.
  d.ranges[0] = {0, 3};
  d.ranges[1] = {0, 4};
  d.materialIds.resize(4);
  // The resize may have moved the ids and changed their number, so their header is made again. The
  // ranges were changed in place, so their header still holds.
  lists.headers[3][0] = ListOf(d.materialIds);
  InstanceDataStoreFixture store(4);
  store.MapIdentity(2);
  // Mode 2 with the material flag alone must leave this mask as it is.
  store.LodMask()[0] = 7;
  std::vector<ListRange> ranges = {{0, 0, 0, 2}};
  std::vector<int32_t> instances = {0, 1};
  InstanceUpdateJobRecord data = {};
  data.ranges = ranges.data();
  data.batch = lists.Batch(0x8, 2);
  data.instanceIndexes = instances.data();
  data.store = store.Store();
  for (int pass = 0; pass < 2; ++pass) {  // the second pass frees the first pass's list
    JobRunner::RunShared(reinterpret_cast<JobFunction>(&UpdateInstanceDataJob), &data, 1, RangeShape{}, 1);
  }
  EXPECT_EQ(store.Materials()[0].isInline, 1);
  EXPECT_EQ(store.Materials()[0].inlineCount, 3);
  EXPECT_EQ(store.Materials()[1].isInline, 0);
  EXPECT_EQ(store.Materials()[1].list.capacity, 8);
  EXPECT_EQ(store.Materials()[1].list.length, 4);
  EXPECT_EQ(store.LodMask()[0], 7);
  // A list left over from the first pass would show up here as a third block.
  EXPECT_EQ(host.LiveTrackedBlocks(4), 2u);  // the map and slot 1's list
}

// A store with instances in every mixture of the conditions that decide whether the transform job
// takes them. The object also owns the matrices and indexes that each run reads.
struct TransformCase {
  TransformCase(int32_t instances, std::mt19937& random) : store(instances + 8) {
    store.MapIdentity(instances);
    for (int32_t i = 0; i < instances; ++i) {
      const std::vector<float> m = RandomMatrix(random);
      current.insert(current.end(), m.begin(), m.end());
      const std::vector<float> p = RandomMatrix(random);
      previous.insert(previous.end(), p.begin(), p.end());
      store.LocalBounds()[i] = RandomBox(random);
      // The patterns repeat after 5, 4 and 13 instances. These numbers share no factor, so every
      // combination of flag, done bit and skipped entry occurs within 260 instances, fewer than
      // the 300 the test uses.
      store.Renderers()[i].flags = uint16_t(i % 5 == 0 ? 0x400 : 0x10);
      store.SetBit(InstanceDataStoreFixture::kTransformDone, i, i % 4 == 1);
      indexes.push_back(i % 13 == 7 ? -1 : i);
    }
  }

  // Runs the job over range records of `perRecord` entries.
  void Run(bool full, int32_t perRecord, int32_t threads, uint32_t seed) {
    // Each run gets a new job fixture, so its counter and outputs start afresh, while the store
    // keeps its bits. A second run therefore sees what the first one marked as done.
    job = std::make_unique<TransformJobFixture>(store.Store(), &current, &previous, indexes, perRecord);
    job->record.fullUpdate = full;
    JobRunner::RunShared(reinterpret_cast<JobFunction>(&UpdateInstanceTransformsJob), &job->record,
                         job->RecordCount(), Shape(1 + int32_t(seed % 7), seed), threads);
  }

  InstanceDataStoreFixture store;
  std::vector<float> current, previous;
  std::vector<int32_t> indexes;
  std::unique_ptr<TransformJobFixture> job;
};

using KERNLIB_SUITE(UpdateInstanceTransforms) = KernelTest;

TEST_F(KERNLIB_SUITE(UpdateInstanceTransforms), SelectedInstancesGetBoundsWindingPackedMatricesAndSpheres) {
  std::mt19937 random(57);
  for (bool full : {false, true}) {
    for (int32_t threads : {1, kThreads}) {
      for (int32_t perRecord : {64, 200}) {  // 200: longer than the mask word, taken in pieces
        SCOPED_TRACE(testing::Message() << "full " << full << " threads " << threads << " per record " << perRecord);
        TransformCase c(300, random);
        // The job changes these bits, so their state has to be saved before the run to work out
        // what should have been selected.
        std::vector<bool> doneBefore(300);
        for (int32_t i = 0; i < 300; ++i) doneBefore[i] = c.store.Bit(InstanceDataStoreFixture::kTransformDone, i);
        c.Run(full, perRecord, threads, uint32_t(perRecord + threads));
        std::set<int32_t> expected;
        // Instance 2 is selected in both kinds of run. Instance 10 has 0x400 and instance 1 is
        // already done, so a full run alone takes them. Instance 7 has index -1 and is never
        // taken.
        for (int32_t i = 0; i < 300; ++i) {
          const bool tracked = i % 5 != 0;
          if (c.indexes[i] >= 0 && (full || (tracked && !doneBefore[i]))) expected.insert(i);
        }
        ASSERT_EQ(c.job->counter, int32_t(expected.size()));
        // Threads append in no fixed order, hence the set. Together with the check of the counter
        // it also rules out duplicates, because a repeated index would make the set smaller than
        // the count.
        std::set<int32_t> written(c.job->outIndexes.begin(), c.job->outIndexes.begin() + c.job->counter);
        ASSERT_EQ(written, expected);
        // The outputs are parallel: the matrix and the sphere at position o must belong to the
        // instance whose index is at position o, whatever the order is.
        for (int32_t o = 0; o < c.job->counter; ++o) {
          const int32_t i = c.job->outIndexes[o];
          const float* m = &c.current[16 * i];
          const InstanceBounds world = ReferenceTransform(m, c.store.LocalBounds()[i]);
          ASSERT_TRUE(SameBytes(c.store.WorldBounds()[i], world)) << i;
          ASSERT_EQ(c.store.Bit(InstanceDataStoreFixture::kFlippedWinding, i), ReferenceDeterminant(m) < 0) << i;
          // The done bit ends up set for tracked instances and clear for those with 0x400. In a
          // full run that includes clearing it: instance 5 starts with the bit set and must lose
          // it.
          ASSERT_EQ(c.store.Bit(InstanceDataStoreFixture::kTransformDone, i), i % 5 != 0) << i;
          // A full run writes 24 floats for each instance, the current matrix followed by the
          // previous one; an incremental run writes the current 12.
          const float* packed = &c.job->outMatrices[size_t(o) * (full ? 24 : 12)];
          for (int col = 0; col < 4; ++col) {
            for (int r = 0; r < 3; ++r) {
              // Packing drops the last row of each column, so the x translation moves from m[12]
              // to packed[9]. In the previous matrix it goes to packed[21].
              ASSERT_EQ(packed[3 * col + r], m[4 * col + r]);
              if (full) {
                ASSERT_EQ(packed[12 + 3 * col + r], c.previous[16 * i + 4 * col + r]);
              }
            }
          }
          // A sphere is the centre of the world box followed by the radius, which is the length of
          // the extents.
          const float* sphere = &c.job->outSpheres[size_t(o) * 4];
          const float* e = world.extents;
          EXPECT_EQ(sphere[3], std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
          EXPECT_EQ(sphere[0], world.centre[0]);
        }
        // Unselected instances keep what they had.
        for (int32_t i = 0; i < 300; ++i) {
          if (!expected.count(i)) {
            ASSERT_EQ(c.store.Bit(InstanceDataStoreFixture::kTransformDone, i), doneBefore[i]);
          }
        }
        // A second incremental pass finds nothing left to do.
        if (!full) {
          // The first pass marked every tracked instance it took as done, and those with 0x400 are
          // not taken by an incremental run.
          c.Run(false, perRecord, threads, 3);
          EXPECT_EQ(c.job->counter, 0);
        }
      }
    }
  }
}

using KERNLIB_SUITE(GatherUpload) = KernelTest;

TEST_F(KERNLIB_SUITE(GatherUpload), EveryRecordLandsAtTheBasePlusItsOffset) {
  std::vector<uint8_t> a(64), b(64);
  for (int k = 0; k < 64; ++k) {
    a[k] = uint8_t(k);
    b[k] = uint8_t(100 + k);
  }
  const uint8_t* sources[] = {a.data(), b.data()};
  // Each copy gives the source, the offset in it, the offset in the destination and the size. The
  // first takes bytes 4 to 11 of source 0 to destination 10, the second follows at 18 and the
  // third at 21. The last has size 0 and must write nothing.
  std::vector<UploadCopy> copies = {{0, 4, 0, 8}, {1, 0, 8, 3}, {0, 60, 11, 4}, {1, 10, 20, 0}};
  std::vector<uint8_t> destination(40, 0xEE);
  GatherUploadData data = {};
  data.copies = copies.data();
  data.destinationBase = 10;
  data.sources = sources;
  data.destination = destination.data();
  JobRunner::RunShared(reinterpret_cast<JobFunction>(&GatherUploadJob), &data, 4, RangeShape{1, false, false, 2}, 3);
  // The copies write 8 + 3 + 4 = 15 bytes without a gap. The sixteenth byte here and the byte in
  // front of the base must keep the fill.
  EXPECT_THAT(std::vector<uint8_t>(destination.begin() + 10, destination.begin() + 26),
              ElementsAre(4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 60, 61, 62, 63, 0xEE));
  EXPECT_EQ(destination[9], 0xEE);
}

// Meshes k = 0..n-1 with LOD counts 0..3 and 1..3 sub-meshes.
struct MeshData {
  explicit MeshData(int32_t count, std::mt19937& random) {
    for (int32_t k = 0; k < count; ++k) {
      keys.push_back(0xBEEF0000ull + uint64_t(k) * 977);
      engineValues.push_back(1000 + k);
      MeshRecord mesh = {1 + int32_t(random() % 3), int32_t(random() % 4), float(random() % 9) / 4.0f, 0.5f};
      meshes.push_back(mesh);
      first.push_back(int32_t(records.size()));
      // A mesh without LODs still has one set of sub-mesh records, hence the max with 1. Two
      // sub-meshes with three LODs give six records, and two with no LODs give two.
      for (int32_t r = 0; r < mesh.subMeshCount * std::max(1, mesh.lodCount); ++r) {
        SubMeshRecord record = {int32_t(random()), int32_t(random()), int32_t(random()), int32_t(random())};
        records.push_back(record);
      }
    }
  }
  std::vector<uint64_t> keys;
  std::vector<int32_t> engineValues;
  std::vector<MeshRecord> meshes;
  std::vector<int32_t> first;
  std::vector<SubMeshRecord> records;
};

// The engine's disposal of the descriptor map: every owned record list.
void FreeDescriptorLists(UnsafeConcurrentHashTable* map) {
  // Inline descriptors own no memory. The other lists can be reached through the map's entries
  // alone, so this has to run while the map still has its storage.
  for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(map)) {
    auto* descriptor = reinterpret_cast<MeshDescriptor*>(map->ValueAt(entry, sizeof(MeshDescriptor)));
    if (descriptor->isInline == 0 && descriptor->list.pointer != nullptr) {
      EngineHost::ReleaseTracked(descriptor->list.pointer, descriptor->list.allocator.Word());
    }
  }
}

using KERNLIB_SUITE(MeshDescriptors) = KernelTest;

TEST_F(KERNLIB_SUITE(MeshDescriptors), RegisteredOnManyThreadsAndRefreshedOnlyWhenTheDataChanged) {
  std::mt19937 random(59);
  MeshData data(120, random);
  ConcurrentTableRecord map(kThreadIndexes);
  // The table is enlarged before the threads start, so it has room for all 120 meshes.
  UnsafeConcurrentHashTable::ResizeStorage<GoldenKey64, sizeof(MeshDescriptor)>(map.table(), 256, 512, 4, 0);
  RegisterMeshDescriptorsData job = {};
  job.keys = data.keys.data();
  job.engineValues = data.engineValues.data();
  job.meshes = data.meshes.data();
  job.firstSubMeshRecord = data.first.data();
  job.subMeshRecords = data.records.data();
  job.descriptorMap = map.table();
  // The record of this job contains a thread index, so the runner is also told the size of the
  // record and where that field lies.
  JobRunner::RunWithThreadIndex(reinterpret_cast<JobFunction>(&RegisterMeshDescriptorsJob), &job, sizeof(job),
                                offsetof(RegisterMeshDescriptorsData, threadIndex), 120, Shape(3, 8), kThreads);
  // Registering again adds nothing and leaks nothing.
  JobRunner::RunWithThreadIndex(reinterpret_cast<JobFunction>(&RegisterMeshDescriptorsJob), &job, sizeof(job),
                                offsetof(RegisterMeshDescriptorsData, threadIndex), 120, Shape(5, 9), 4);
  ASSERT_EQ(ChainedEntries<GoldenKey64>(map.table()).size(), 120u);
  // Looks the mesh up again on each call and returns a pointer into the map's storage. It needs a
  // registered key, because Find gives -1 for a missing one.
  auto descriptorOf = [&](int32_t k) {
    const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(map.table(), data.keys[k]);
    return reinterpret_cast<const MeshDescriptor*>(map.table()->ValueAt(entry, sizeof(MeshDescriptor)));
  };
  for (int32_t k = 0; k < 120; ++k) {
    const MeshDescriptor& d = *descriptorOf(k);
    const int32_t count = data.meshes[k].subMeshCount * std::max(1, data.meshes[k].lodCount);
    ASSERT_EQ(d.engineValue, 1000 + k);
    ASSERT_EQ(d.recordCount, count);
    ASSERT_EQ(d.isInline, count <= 3);
    ASSERT_EQ(d.inlineCount, count <= 3 ? count : 0);
    if (count > 3) {
      // Owned lists have a capacity of 4, 8 or 16: four records get 4, six get 8 and nine get 16.
      // The material lists above start at 8 instead.
      ASSERT_EQ(d.list.capacity, count > 4 ? (count > 8 ? 16 : 8) : 4);
    }
    ASSERT_EQ(std::memcmp(d.Records(), &data.records[data.first[k]], size_t(count) * 16), 0);
  }

  // Collects the keys whose descriptor a refresh has changed. The first refresh passes the
  // registered data again, so the set must stay empty.
  UnsafeHashTable* changed = CreateHashTable(1, 4);
  UnsafeArrayList keyList = ListOf(data.keys);
  const UnsafeConcurrentHashTableRef mapRef = {map.table(), kEngineAllocator, 0};
  RefreshMeshDescriptors(&keyList, data.meshes.data(), data.first.data(), data.records.data(), &mapRef, changed);
  EXPECT_EQ(changed->count, 0) << "identical data changes nothing";

  // Three kinds of change: a field of the mesh, the number of records, and the contents of one
  // record. The last flips a single bit, so it differs from the random value for certain.
  data.meshes[3].lodBias = 2.0f;
  data.meshes[4].lodCount = 7;
  data.meshes[4].subMeshCount = 1;  // 7 records from the same place
  data.records[data.first[5]].indexCount ^= 1 << 24;
  RefreshMeshDescriptors(&keyList, data.meshes.data(), data.first.data(), data.records.data(), &mapRef, changed);
  EXPECT_THAT(ChainedEntries(changed), UnorderedElementsAreArray(std::map<int32_t, uint64_t>{
                                           {0, data.keys[3]}, {1, data.keys[4]}, {2, data.keys[5]}}));
  EXPECT_EQ(descriptorOf(3)->lodBias, 2.0f);
  EXPECT_EQ(descriptorOf(4)->recordCount, 7);
  // A refresh gets no engine values, so the one from registration must survive the change.
  EXPECT_EQ(descriptorOf(4)->engineValue, 1004);
  EXPECT_EQ(descriptorOf(5)->Records()[0].indexCount, data.records[data.first[5]].indexCount);
  FreeHashTable(changed);
  // Frees the lists before the map goes out of scope, since it needs the map's entries to find
  // them.
  FreeDescriptorLists(map.table());
}

using KERNLIB_SUITE(FindAffectedRenderers) = KernelTest;

TEST_F(KERNLIB_SUITE(FindAffectedRenderers), MeshHitsWinOverMaterialHitsAndExcludedIdsAreLeftOut) {
  std::mt19937 random(61);
  constexpr int32_t kSlots = 700;
  InstanceDataStoreFixture store(kSlots);
  store.MapIdentity(kSlots);
  std::vector<uint64_t> materialPool;
  for (int32_t s = 0; s < kSlots; ++s) {
    // Ids rise with the slot number. The binary search in the excluded ids and the check for slot
    // order at the end both depend on that.
    store.RendererId()[s] = 0x1000 + uint64_t(s) * 3;
    store.MeshKey()[s] = random() % 40;
    MaterialListRecord& record = store.Materials()[s];
    const int32_t count = int32_t(random() % 3);  // inline lists; the owned-list reading is the same field
    // Every ninth record counts as not written. It may still hold matching ids, and these must be
    // ignored.
    record.written = s % 9 != 0;
    record.isInline = 1;
    record.inlineCount = uint16_t(count);
    record.materialCount = count;
    for (int32_t k = 0; k < count; ++k) record.inlineIds[k] = 500 + random() % 60;
  }
  UnsafeHashTable* changedMeshes = CreateHashTable(1, 4);
  UnsafeHashTable* changedMaterials = CreateHashTable(1, 4);
  for (uint64_t key : {3, 7, 11}) UnsafeHashTable::AddIfAbsent(changedMeshes, &key);
  for (uint64_t key = 500; key < 505; ++key) UnsafeHashTable::AddIfAbsent(changedMaterials, &key);
  std::vector<uint64_t> excluded;
  for (int32_t s = 0; s < kSlots; s += 10) excluded.push_back(0x1000 + uint64_t(s) * 3);
  std::multiset<uint64_t> meshModel, materialModel;
  for (int32_t s = 0; s < kSlots; ++s) {
    const uint64_t id = store.RendererId()[s];
    if (std::binary_search(excluded.begin(), excluded.end(), id)) continue;
    const uint64_t mesh = store.MeshKey()[s];
    const MaterialListRecord& record = store.Materials()[s];
    bool material = false;
    // The ids start at 500 and the changed ones are 500 to 504, so being below 505 is the same as
    // being in the changed set.
    for (int32_t k = 0; record.written && k < record.inlineCount; ++k) material |= record.inlineIds[k] < 505;
    // The mesh is tested first, so a renderer with both a changed mesh and a changed material is
    // expected in the mesh hits alone.
    if (mesh == 3 || mesh == 7 || mesh == 11) {
      meshModel.insert(id);
    } else if (material) {
      materialModel.insert(id);
    }
  }
  for (int32_t threads : {1, kThreads}) {
    for (int32_t batch : {1, 7, 128, 300}) {
      // New outputs for every run, with room for all slots, so that the capacity plays no part in
      // this test.
      std::vector<uint64_t> meshOut(kSlots, 0), materialOut(kSlots, 0);
      UnsafeArrayList meshHits = {meshOut.data(), 0, kSlots, {1, 0}, 0};
      UnsafeArrayList materialHits = {materialOut.data(), 0, kSlots, {1, 0}, 0};
      FindAffectedRenderersData data = {};
      data.store = store.Store();
      data.changedMaterials = changedMaterials;
      data.changedMeshes = changedMeshes;
      data.excludedIds = excluded.data();
      data.excludedCount = int32_t(excluded.size());
      data.materialHits = &materialHits;
      data.meshHits = &meshHits;
      JobRunner::RunShared(reinterpret_cast<JobFunction>(&FindAffectedRenderersJob), &data, kSlots,
                           Shape(batch, threads == 1 ? 0 : uint32_t(batch)), threads);
      // With several threads the order of the hits is open. A multiset ignores the order but still
      // notices an id that was reported twice.
      EXPECT_EQ(std::multiset<uint64_t>(meshOut.begin(), meshOut.begin() + meshHits.length), meshModel);
      EXPECT_EQ(std::multiset<uint64_t>(materialOut.begin(), materialOut.begin() + materialHits.length), materialModel);
      if (threads == 1 && batch == 300) {  // one thread, ascending ranges: slot order
        EXPECT_TRUE(std::is_sorted(meshOut.begin(), meshOut.begin() + meshHits.length));
      }
    }
  }
  FreeHashTable(changedMeshes);
  FreeHashTable(changedMaterials);
}

TEST_F(KERNLIB_SUITE(FindAffectedRenderers), HitsStopAtTheOutputCapacity) {
  constexpr int32_t kSlots = 300;
  InstanceDataStoreFixture store(kSlots);
  store.MapIdentity(kSlots);
  std::vector<uint64_t> meshModel, materialModel;
  for (int32_t s = 0; s < kSlots; ++s) {
    const uint64_t id = 0x1000 + uint64_t(s);
    store.RendererId()[s] = id;
    // The slots take turns: one with the changed mesh, one with the changed material and one with
    // neither. That makes 100 hits of each kind, and no slot is both.
    store.MeshKey()[s] = s % 3 == 0 ? 3 : 0;
    MaterialListRecord& record = store.Materials()[s];
    record.written = 1;
    record.isInline = 1;
    record.inlineCount = 1;
    record.materialCount = 1;
    record.inlineIds[0] = s % 3 == 1 ? 500 : 600;
    if (s % 3 != 2) (s % 3 == 0 ? meshModel : materialModel).push_back(id);
  }
  UnsafeHashTable* changedMeshes = CreateHashTable(1, 4);
  UnsafeHashTable* changedMaterials = CreateHashTable(1, 4);
  for (uint64_t key : {3}) UnsafeHashTable::AddIfAbsent(changedMeshes, &key);
  for (uint64_t key : {500}) UnsafeHashTable::AddIfAbsent(changedMaterials, &key);
  for (const bool meshes : {true, false}) {
    SCOPED_TRACE(meshes ? "mesh hits" : "material hits");
    ExpectAppendsStopAtTheCapacity(meshes ? meshModel : materialModel, [&](UnsafeArrayList* output, int32_t threads) {
      // The list that is not under test has room for every hit, so one limit is tested at a time.
      std::vector<uint64_t> roomy(kSlots, 0);
      UnsafeArrayList other = {roomy.data(), 0, kSlots, {1, 0}, 0};
      FindAffectedRenderersData data = {};
      data.store = store.Store();
      data.changedMaterials = changedMaterials;
      data.changedMeshes = changedMeshes;
      data.meshHits = meshes ? output : &other;
      data.materialHits = meshes ? &other : output;
      // With one thread, a single batch covers all slots in order, so the hits come in the order
      // of the model. Several threads get small shuffled batches instead.
      JobRunner::RunShared(reinterpret_cast<JobFunction>(&FindAffectedRenderersJob), &data, kSlots,
                           threads == 1 ? Shape(kSlots, 0) : Shape(7, 7), threads);
    });
  }
  FreeHashTable(changedMeshes);
  FreeHashTable(changedMaterials);
}

using KERNLIB_SUITE(ClassifyKnownMaterials) = KernelTest;

// Owns the four lists that ClassifyKnownMaterials creates, headers included, and frees them at the
// end of each case. A list that was not created stays null and is skipped.
struct ClassifyOutputs {
  UnsafeArrayList* out1 = nullptr;
  UnsafeArrayList* out2 = nullptr;
  UnsafeArrayList* out3 = nullptr;
  UnsafeArrayList* values = nullptr;
  ~ClassifyOutputs() {
    for (UnsafeArrayList* list : {out1, out2, out3, values}) {
      if (list != nullptr) UnsafeArrayList::FreeListAndHeader(list, 8, 3);
    }
  }
};

TEST_F(KERNLIB_SUITE(ClassifyKnownMaterials), KnownMaterialsAreSplitByTheEngineAndTheRestOfBCollected) {
  ConcurrentTableRecord map(kThreadIndexes);
  for (uint64_t id = 1; id <= 40; ++id) {
    const uint64_t value = id * 3;
    // The map knows the ids 1 to 40 except multiples of four, which is 30 entries.
    if (id % 4 != 0) UnsafeConcurrentHashTable::AddEntry<GoldenKey64, 8>(map.table(), id, &value, false, 4, 0);
  }
  std::vector<uint64_t> a, b;
  // The two lists share the ids 20 to 25, and b also runs past the last id in the map.
  for (uint64_t id = 1; id <= 25; ++id) a.push_back(id);
  for (uint64_t id = 20; id <= 44; ++id) b.push_back(id);
  UnsafeArrayList listA = ListOf(a), listB = ListOf(b);
  struct Case {
    const char* what;
    int32_t countBias;
  };
  // 19 ids of a are known. In the second case the engine's count is raised by 50, far beyond that
  // number.
  for (const Case& c : {Case{"honest engine", 0}, Case{"engine over-reports", 50}}) {
    SCOPED_TRACE(c.what);
    host.SetMaterialClassifier([](uint64_t id) { return id % 3 == 0; }, c.countBias);
    ClassifyOutputs out;
    ClassifyKnownMaterials(map.table(), &listA, &listB, &out.out1, &out.out2, &out.out3, &out.values, kEngineAllocator);
    std::vector<uint64_t> known, first, second;
    std::vector<int32_t> values;
    for (uint64_t id : a) {
      if (id % 4 == 0) continue;
      known.push_back(id);
      (id % 3 == 0 ? first : second).push_back(id);
      // Values are expected for the second group alone, so they run parallel to the ids in out1
      // and not to those in out2.
      if (id % 3 != 0) values.push_back(EngineHost::ClassifiedValue(id));
    }
    // The engine must be asked about the known ids alone, in the order of a.
    ASSERT_EQ(host.ClassifyCalls().back(), known);
    if (c.countBias == 0) {
      EXPECT_EQ(Items<uint64_t>(*out.out2), first);
      EXPECT_EQ(Items<uint64_t>(*out.out1), second);
      EXPECT_EQ(Items<int32_t>(*out.values), values);
      std::vector<uint64_t> rest;
      for (uint64_t id : b) {
        // What remains of b is in the map and not in a: the ids from 26 to 40 without the
        // multiples of four, eleven in all.
        if (id <= 40 && id % 4 != 0 && id > 25) rest.push_back(id);
      }
      EXPECT_EQ(Items<uint64_t>(*out.out3), rest);
    } else {
      // Clamped to what was collected: the whole collection counts as first.
      EXPECT_EQ(out.out2->length, int32_t(known.size()));
      EXPECT_EQ(out.out1->length, 0);
      EXPECT_EQ(out.values->length, 0);
    }
    // The capacity is the same in both cases, even where the length is 0.
    EXPECT_EQ(out.out1->capacity, 32);
    EXPECT_EQ(out.values->capacity, 32);
    // Whatever scratch memory the call used must be given back by the time it returns, also when
    // the engine's count is too high.
    EXPECT_EQ(host.LiveTrackedBlocks(EngineHost::kScratchAllocator), 0u);
  }
}

}  // namespace
KERNLIB_ISA_END
