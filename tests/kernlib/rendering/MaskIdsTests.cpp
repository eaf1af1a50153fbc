/*
 * Tests which feature mask a renderer gets from its flags, lighting index and settings, and how a
 * registry turns distinct masks into small ids. ModelMask works the mask out a second time, so
 * stored masks and ids can be compared with an independent result. Calls on a registry can add an
 * id, so the order of calls decides which numbers are handed out. The change tests put such ids
 * into the handles of a store and then ask whether new flags or lighting indexes would give
 * another mask.
 */
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kernlib/rendering/MaskIds.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/MaskIdRegistryFixture.h"

KERNLIB_ISA_BEGIN
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Renderer = DescriptionBatchFixture::Renderer;

MaskSettings Settings(uint8_t lightProbeBit, uint8_t lightingIndexBit, uint64_t base, uint64_t extra) {
  MaskSettings settings = {};
  settings.lightProbeBit = lightProbeBit;
  settings.lightingIndexBit = lightingIndexBit;
  settings.baseMask = base;
  settings.extraMask = extra;
  return settings;
}

// The feature mask as described: base, then the lighting-index bit or (in
// light-probe mode) the light-probe bit, then the extra mask for 0x800.
uint64_t ModelMask(uint16_t flags, int16_t lightingIndex, const MaskSettings& s) {
  uint64_t m = s.baseMask;
  if (lightingIndex >= 0) {
    // A setting of 64 or more wraps round to a lower bit. The modulo also keeps the shift below
    // 64, beyond which shifting a 64-bit value is undefined.
    m |= uint64_t(1) << (s.lightingIndexBit % 64);
  } else if ((flags & 0x70) == 0x10) {
    m |= uint64_t(1) << (s.lightProbeBit % 64);
  }
  if (flags & 0x800) m |= s.extraMask;
  return m;
}

using KERNLIB_SUITE(FeatureMask) = KernelTest;

TEST_F(KERNLIB_SUITE(FeatureMask), FollowsFlagsLightingIndexAndSettings) {
  const MaskSettings s = Settings(45, 70, 0x100, 0xF000000000000000ull);
  struct Case {
    uint16_t flags;
    int16_t lightingIndex;
    uint64_t expected;
  };
  const Case cases[] = {
      {0x0000, -1, 0x100},
      {0x0010, -1, 0x100 | 1ull << 45},              // light-probe mode
      {0x0030, -1, 0x100},                           // another mode
      {0x0010, 0, 0x100 | 1ull << 6},                // the lighting index wins; 70 & 63 = 6
      {0x0810, -1, 0xF000000000000000ull | 0x100 | 1ull << 45},
      {0x0285, -1, 0x100},                           // the default flags: neither bit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeatureMaskOf(c.flags, c.lightingIndex, s), c.expected) << std::hex << c.flags;
    // Ties the model to the same hand-written values, because later tests take their expected
    // masks from it.
    EXPECT_EQ(ModelMask(c.flags, c.lightingIndex, s), c.expected);
  }
}

// Each test gets a new registry, so its ids start at 0. The default settings have no base and no
// extra mask, which makes the stored mask in SingleId equal to the caller's word.
class KERNLIB_SUITE(MaskIdRegistry) : public KernelTest {
 protected:
  // The id of `callerMask` in single mode, with no selector set.
  int32_t SingleId(uint64_t callerMask) {
    DescriptionBatchFixture batch({}, false, false);
    // -2 is neither an id nor the refusal value -1, so a call that leaves the output unwritten
    // fails the check below.
    int16_t out = -2;
    int16_t* output = &out;
    const int32_t id = GetOrCreateMaskIds(registry.Pointer(), &settings, &batch.Batch(), &callerMask, true, &output);
    EXPECT_EQ(out, int16_t(id));
    return id;
  }

  // Every invariant that ties the registry's lists and maps together.
  void ExpectConsistent(const std::map<uint64_t, int32_t>& model) {
    const auto idOfMask = registry.IdOfMask();
    const auto maskOfId = registry.MaskOfId();
    // With equal sizes, finding each model entry below also proves that the registry holds nothing
    // more.
    ASSERT_EQ(idOfMask.size(), model.size());
    ASSERT_EQ(maskOfId.size(), model.size());
    std::map<int32_t, std::set<uint16_t>> idsOfBit;
    for (const auto& [mask, id] : model) {
      EXPECT_EQ(idOfMask.at(mask), id);
      EXPECT_EQ(maskOfId.at(int16_t(id)), mask);
      std::vector<uint16_t> bits;
      for (int b = 0; b < 64; ++b) {
        if (mask >> b & 1) {
          bits.push_back(uint16_t(b));
          idsOfBit[b].insert(uint16_t(id));
        }
      }
      // The bits of an id must come in ascending order: mask 0x5 expects 0, 2.
      EXPECT_THAT(registry.BitsOf(id), ElementsAreArray(bits)) << "id " << id;
    }
    for (int b = 0; b < 64; ++b) {
      const std::vector<uint16_t> ids = registry.IdsOfBit(b);
      // A bit that no mask has gets an empty set from operator[], so its list must be empty too.
      // The sets hide order and repeats, hence the separate size check.
      EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()), idsOfBit[b]) << "bit " << b;
      EXPECT_EQ(ids.size(), idsOfBit[b].size()) << "an id twice in the list of bit " << b;
    }
  }

  void TearDown() override {
    registry.Free();
    KernelTest::TearDown();
  }

  MaskIdRegistryFixture registry{host.ThreadIndexCount()};
  MaskSettings settings = Settings(5, 9, 0, 0);
};

TEST_F(KERNLIB_SUITE(MaskIdRegistry), RandomMasksKeepListsAndMapsConsistent) {
  std::mt19937_64 random(11);
  std::vector<uint64_t> pool;
  // The first mask is 0, which has no bits but still needs an id. And-ing two random words leaves
  // about a quarter of the bits set. With 50 masks in 400 rounds, at least 350 calls ask for a
  // known one.
  for (int i = 0; i < 50; ++i) pool.push_back(i == 0 ? 0 : random() & random());
  std::map<uint64_t, int32_t> model;
  for (int round = 0; round < 400; ++round) {
    const uint64_t mask = pool[random() % pool.size()];
    const int32_t id = SingleId(mask);
    const auto known = model.find(mask);
    if (known != model.end()) {
      ASSERT_EQ(id, known->second) << "the same mask gets the same id";
    } else {
      ASSERT_EQ(id, int32_t(model.size())) << "a fresh registry hands out 0, 1, 2, ...";
      model[mask] = id;
    }
  }
  ExpectConsistent(model);
}

TEST_F(KERNLIB_SUITE(MaskIdRegistry), AFirstMaskWithManyBitsGetsRoomForThem) {
  const uint64_t wide = 0xFFFFFFFFFull;  // 36 bits
  // Two bits fit into the 32 entries of the first list, while the 36 bits of `wide`, 0 to 35, need
  // 64. Bit 3 is in both masks, bit 40 only in the first.
  EXPECT_EQ(SingleId(1ull << 3 | 1ull << 40), 0);
  EXPECT_EQ(SingleId(wide), 1);
  EXPECT_THAT(registry.IdsOfBit(3), ElementsAre(0, 1));
  EXPECT_THAT(registry.IdsOfBit(40), ElementsAre(0));
  EXPECT_EQ(registry.BitLists()[0]->capacity, 32);
  EXPECT_EQ(registry.BitLists()[1]->capacity, 64);
  EXPECT_EQ(registry.BitLists()[1]->length, 36);
}

TEST_F(KERNLIB_SUITE(MaskIdRegistry), ASixtyFifthMaskIsRefusedAndChangesNothing) {
  std::map<uint64_t, int32_t> model;
  for (int32_t i = 0; i < 64; ++i) {
    // Gives the masks 0, 2, 4 up to 126: 64 distinct values, the empty mask among them, which fill
    // the registry.
    model[uint64_t(i) << 1] = i;
    ASSERT_EQ(SingleId(uint64_t(i) << 1), i);
  }
  EXPECT_EQ(SingleId(0xABCDEF00ull), -1);
  // Had the first refusal stored the mask, this call would find it and return an id.
  EXPECT_EQ(SingleId(0xABCDEF00ull), -1);
  EXPECT_EQ(SingleId(uint64_t(7) << 1), 7) << "known masks are still found";
  EXPECT_EQ(registry.BitLists().size(), 64u);
  ExpectConsistent(model);
}

TEST_F(KERNLIB_SUITE(MaskIdRegistry), SingleModeSelectorsAndCallerWord) {
  settings = Settings(5, 9, 0x10000, 0);
  struct Case {
    int32_t withLighting;
    int32_t withProbe;
    uint64_t caller;
    uint64_t expected;
  };
  // Bit 9 is 0x200 and bit 5 is 0x20, so the fourth case expects 0x10023. With both selectors at 1
  // the lighting-index bit wins.
  const Case cases[] = {
      {0, 0, 0, 0x10000},
      {1, 0, 0, 0x10000 | 1 << 9},
      {1, 1, 0, 0x10000 | 1 << 9},
      {0, 1, 0x3, 0x10000 | 1 << 5 | 0x3},
      {2, 0, 0, 0x10000},  // only 1 selects
  };
  for (const Case& c : cases) {
    DescriptionBatchFixture batch({}, false, false);
    batch.Batch().singleWithLightingIndex = c.withLighting;
    batch.Batch().singleWithLightProbe = c.withProbe;
    int16_t out = -2;
    int16_t* output = &out;
    const int32_t id = GetOrCreateMaskIds(registry.Pointer(), &settings, &batch.Batch(), &c.caller, true, &output);
    EXPECT_EQ(registry.MaskOfId().at(int16_t(id)), c.expected);
  }
}

TEST_F(KERNLIB_SUITE(MaskIdRegistry), EveryRendererOfEveryChunkGetsTheIdOfItsMask) {
  settings = Settings(5, 9, 0x100, 0x3000);
  // With both arrays present the masks are 0x124, 0x3304, 0x104, 0x124 and 0x3104, so the ids are
  // 0, 1, 2, 0, 3. The empty chunk takes no place in the output, and -7 counts as no lighting
  // index, just like -1.
  const std::vector<std::vector<Renderer>> chunks = {
      {{0x0010, -1}, {0x0810, 4}, {0x0000, -1}},
      {},
      {{0x0010, -1}, {0x0800, -7}},
  };
  const uint64_t caller = 0x4;
  for (const bool withRecords : {false, true}) {
    for (const bool withLighting : {false, true}) {
      // Ids left from the previous combination would shift the numbers expected here.
      MaskIdRegistryFixture fresh(host.ThreadIndexCount());
      DescriptionBatchFixture batch(chunks, withRecords, withLighting);
      std::vector<int16_t> out(5, -2);
      int16_t* output = out.data();
      EXPECT_EQ(GetOrCreateMaskIds(fresh.Pointer(), &settings, &batch.Batch(), &caller, false, &output), 0);
      std::map<uint64_t, int16_t> ids;
      std::vector<int16_t> expected;
      for (const auto& chunk : chunks) {
        for (const Renderer& r : chunk) {
          const uint16_t flags = withRecords ? r.flags : 0x0285;
          const int16_t lighting = withLighting ? r.lightingIndex : -1;
          const uint64_t mask = ModelMask(flags, lighting, settings) | caller;
          // emplace leaves a known mask alone, and the size is read before the insertion, so a new
          // mask gets the next number in order of first use.
          ids.emplace(mask, int16_t(ids.size()));
          expected.push_back(ids.at(mask));
        }
      }
      EXPECT_THAT(out, ElementsAreArray(expected)) << withRecords << withLighting;
      for (const auto& [mask, id] : ids) EXPECT_EQ(fresh.MaskOfId().at(id), mask);
      fresh.Free();
    }
  }
}

// Three instances in light-probe mode; slot 2 also has a lighting index.
// Their handle types are the ids of their masks: 0 for slots 0 and 1, 1 for
// slot 2.
struct MaskChangeScene {
  explicit MaskChangeScene(int32_t threads) : registry(threads) {
    store.MapIdentity(3);
    for (int32_t s = 0; s < 3; ++s) {
      store.Renderers()[s].flags = 0x0010;
      store.LightingIndex()[s] = -1;
    }
    store.LightingIndex()[2] = 3;
    // These go in as the caller's word; the base 0x100 that the call adds is already in them. In a
    // new registry 0x120 gets id 0 and 0x300 gets id 1.
    const uint64_t probe = ModelMask(0x0010, -1, settings);
    const uint64_t lit = ModelMask(0x0010, 3, settings);
    DescriptionBatchFixture none({}, false, false);
    int16_t id = 0;
    int16_t* output = &id;
    GetOrCreateMaskIds(registry.Pointer(), &settings, &none.Batch(), &probe, true, &output);
    GetOrCreateMaskIds(registry.Pointer(), &settings, &none.Batch(), &lit, true, &output);
    // The low six bits hold the type, enough for the registry's 64 ids: (9 << 6) | 1 = 577 has
    // type 1.
    store.Handle()[0] = (7 << 6) | 0;
    store.Handle()[1] = (8 << 6) | 0;
    store.Handle()[2] = (9 << 6) | 1;
  }

  // Pairs each renderer, counted across the chunks, with the instance index at the same position.
  // `required` names bits that the mask of an instance's current type must hold; a missing one
  // counts as a change.
  int32_t Changed(const std::vector<std::vector<Renderer>>& chunks, bool withRecords, bool withLighting,
                  std::vector<int32_t> instances, uint64_t required) {
    DescriptionBatchFixture batch(chunks, withRecords, withLighting);
    const int32_t* indexes = instances.data();
    return AnyRendererMaskChanged(registry.Pointer(), &settings, &indexes, &batch.Batch(), &store.Store(),
                                  &required);
  }

  MaskSettings settings = Settings(5, 9, 0x100, 0x3000);
  MaskIdRegistryFixture registry;
  InstanceDataStoreFixture store{8};
};

using KERNLIB_SUITE(AnyRendererMaskChanged) = KernelTest;

TEST_F(KERNLIB_SUITE(AnyRendererMaskChanged), ComparesMasksAndRequiredBits) {
  MaskChangeScene scene(host.ThreadIndexCount());
  const std::vector<std::vector<Renderer>> same = {{{0x0010, -1}, {0x0010, -1}}, {{0x0010, 8}}};
  EXPECT_EQ(scene.Changed(same, true, true, {0, 1, 2}, 0), 0);
  EXPECT_EQ(scene.Changed(same, true, true, {0, 1, 2}, 0x100), 0) << "every type's mask holds the base";
  EXPECT_EQ(scene.Changed(same, true, true, {0, 1, 2}, 1 << 5), 1) << "slot 2's type lacks the probe bit";
  EXPECT_EQ(scene.Changed(same, false, false, {0, 1, 2}, 0), 0) << "missing arrays: the slot's own values";
  EXPECT_EQ(scene.Changed({{{0x0030, -1}}}, true, false, {0}, 0), 1) << "leaves light-probe mode";
  EXPECT_EQ(scene.Changed({{{0x0011, -1}}}, true, false, {0}, 0), 0) << "a flag without mask bits";
  EXPECT_EQ(scene.Changed({{{0x0010, 2}}}, false, true, {0}, 0), 1) << "gains a lighting index";
  EXPECT_EQ(scene.Changed({{{0x0010, 5}}}, false, true, {2}, 0), 0) << "only the sign counts";
  EXPECT_EQ(scene.Changed({{{0x0810, -1}}}, true, false, {1}, 0), 1) << "gains the extra mask";
  EXPECT_EQ(scene.Changed({{{0x0010, -1}}}, true, true, {6}, 0), 1) << "an instance without a slot";
  EXPECT_EQ(scene.Changed({}, true, true, {}, 0xFF), 0) << "no chunks";
}

using KERNLIB_SUITE(CountExtraMaskRenderers) = KernelTest;

TEST_F(KERNLIB_SUITE(CountExtraMaskRenderers), CountsFlag800) {
  // 0x07FF has every lower bit but not 0x800, while 0xF800 has it among others, so the first and
  // third records count.
  std::vector<RendererRecord> records = {{1, 0x0800, 0, 0}, {1, 0x07FF, 0, 0}, {1, 0xF800, 0, 0}, {1, 0, 0, 0}};
  UnsafeArrayList list = {records.data(), 4, 4, {1, 0}, 0};
  EXPECT_EQ(CountExtraMaskRenderers(&list), 2);
  list.length = 0;
  EXPECT_EQ(CountExtraMaskRenderers(&list), 0);
}

}  // namespace
KERNLIB_ISA_END
