/*
 * Drives the index allocator and the kernels that create, retype and release instances through
 * fixed and random sequences, and checks the outcome against simple models. InstanceWorld runs an
 * operation on the kernels first and on its model second; Decorate then plays the engine's part by
 * filling the slots, and ExpectMatchesModel compares store, id map and counters with the model.
 * IdMapWorld runs the kernels without a model, one instance at a time. The last tests prepare an
 * InstanceWorld and check two look-up jobs against serially computed answers, on one thread and on
 * fifteen.
 */
#include "kernlib/rendering/InstanceHandles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kernlib/rendering/IndexAllocator.h"
#include "kernlib/rendering/InstanceIndexJobs.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/IndexAllocatorFixture.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

constexpr int32_t kThreads = 15;
// The engine host's job thread index count: one table cell each.
constexpr int32_t kThreadIndexes = 16;

using KERNLIB_SUITE(IndexAllocator) = KernelTest;

// The order follows when a word was opened on the free stack, not when an index was released.
// Within the top word the lowest free bit goes first, and a never-used index is handed out once
// the stack is empty.
TEST_F(KERNLIB_SUITE(IndexAllocator), ReleasedIndexesComeBackLowestBitOfTheNewestWordFirst) {
  struct Case {
    const char* what;
    std::vector<int32_t> released;
    std::vector<int32_t> taken;
  };
  // Index 33 is bit 1 of word 1 and 5 is bit 5 of word 0. Releasing {33, 5} puts word 0 on top, so
  // 5 returns before 33. In {0, 35, 1} the release of 1 joins word 0's existing pair below word 1,
  // so 35 still comes first.
  const Case cases[] = {
      {"two words", {33, 5}, {5, 33, 40}},
      {"one word", {5, 6}, {5, 6, 40}},
      {"words reopened", {0, 35, 1}, {35, 0, 1, 40}},
      {"a word opened once", {35}, {35, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexAllocatorsFixture allocators;
    IndexAllocator* allocator = allocators.Global();
    // Forty takes cover word 0 and part of word 1, which leaves 40 as the next never-used index.
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(IndexAllocator::Take(allocator), i);
    for (int32_t index : c.released) ASSERT_TRUE(IndexAllocator::Release(allocator, index));
    std::vector<int32_t> taken;
    // Each expected list is one longer than the released one, so the last take shows the step from
    // the emptied stack to a fresh index.
    for (size_t k = 0; k < c.taken.size(); ++k) taken.push_back(IndexAllocator::Take(allocator));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(allocator->counters->freeCount, 0);
  }
}

TEST_F(KERNLIB_SUITE(IndexAllocator), RandomTakesAndReleasesFollowTheModel) {
  std::mt19937 random(21);
  IndexAllocatorsFixture allocators;
  IndexAllocator* allocator = allocators.Global();
  IndexAllocatorModel model;
  std::vector<int32_t> live;
  for (int step = 0; step < 5000; ++step) {
    // Three steps in five take an index, so the live set grows by about one in five steps, to
    // roughly 1000 at the end, while releases keep opening words all over the range.
    if (live.empty() || random() % 5 < 3) {
      const int32_t index = IndexAllocator::Take(allocator);
      ASSERT_EQ(index, model.Take()) << step;
      live.push_back(index);
    } else {
      const size_t k = random() % live.size();
      // Swapping the chosen index to the back makes its removal cheap; the order of the live list
      // carries no meaning.
      std::swap(live[k], live.back());
      ASSERT_TRUE(IndexAllocator::Release(allocator, live.back()));
      model.Release(live.back());
      live.pop_back();
    }
    ASSERT_EQ(allocator->counters->next, model.Next());
    ASSERT_EQ(allocator->counters->freeCount, model.FreeCount());
  }
  // std::unique finds only neighbouring duplicates, so the list has to be sorted before it can
  // show that no index was handed out twice.
  std::sort(live.begin(), live.end());
  EXPECT_EQ(std::unique(live.begin(), live.end()), live.end());
  // The word states name their stack pairs and nothing else.
  const auto* states = static_cast<const int32_t*>(allocator->wordState.pointer);
  const auto* pairs = static_cast<const IndexAllocator::FreeWord*>(allocator->freeWords.pointer);
  // A pair at position 2 for word 7 requires states[7] to be 2. The count below adds the other
  // direction: words without free bits have a negative state, so as many words are open as there
  // are pairs.
  for (int32_t p = 0; p < allocator->freeWords.length; ++p) EXPECT_EQ(states[pairs[p].word], p);
  int32_t open = 0;
  for (int32_t w = 0; w < allocator->wordState.length; ++w) open += states[w] >= 0 ? 1 : 0;
  EXPECT_EQ(open, allocator->freeWords.length);
}

// What the engine keeps beside the library's store: renderer ids per
// instance and the state the tests put into slots.
struct ModelInstance {
  uint64_t id;
  int32_t type;
  int32_t perTypeIndex;
  uint16_t flags;
  bool bits[InstanceDataStoreFixture::kBitSets];
  uint8_t extra;
};

// The instance store, the allocators and the id map, driven by the kernels
// and checked against a model written from the description.
class InstanceWorld {
 public:
  InstanceWorld() : store(512, 2), idMapRecord(kThreadIndexes) {
    // The reference just points at the table inside idMapRecord, so the record has to live as long
    // as the world does.
    idMap.table = idMapRecord.table();
    idMap.allocator = kEngineAllocator;
  }

  // Operation `op` for `ids` with `types` (one per id, or one for all);
  // `indexes` holds the list the engine passes (for 2 and 3 its entries).
  std::vector<int32_t> Assign(int32_t op, const std::vector<uint64_t>& ids, const std::vector<int16_t>& types,
                              std::vector<int32_t> indexes) {
    // The ids split over two inner lists, as the engine batches them.
    const size_t half = ids.size() / 2;
    // Five ids split into two and three. A single id leaves the first list empty, so the kernel
    // also has to step over an empty inner list.
    std::vector<uint64_t> first(ids.begin(), ids.begin() + half), second(ids.begin() + half, ids.end());
    UnsafeArrayList inner[2] = {{first.data(), int32_t(first.size()), int32_t(first.size()), {1, 0}, 0},
                                {second.data(), int32_t(second.size()), int32_t(second.size()), {1, 0}, 0}};
    UnsafeArrayList lists = {inner, 2, 2, {1, 0}, 0};
    std::vector<int16_t> typeItems = types;
    UnsafeArrayList typeList = {typeItems.data(), int32_t(typeItems.size()), int32_t(typeItems.size()), {1, 0}, 0};
    UnsafeArrayList indexList = {indexes.data(), int32_t(indexes.size()), int32_t(indexes.size()), {1, 0}, 0};
    // Copied before the call, because the kernel writes the created indexes into `indexes` through
    // the list. Without the copy the model would start from the kernel's answers.
    std::vector<int32_t> modelIndexes = indexes;
    AssignInstanceHandles(op, &lists, &typeList, allocators.Record(), &store.Store(), &indexList, &idMap);
    // Has to follow the kernel: for a created instance the model looks up its slot in the store,
    // and that slot exists only once the kernel has made it.
    ApplyModel(op, ids, types, &modelIndexes);
    EXPECT_EQ(indexes, modelIndexes) << "operation " << op;
    return indexes;
  }

  void Release(std::vector<int32_t> indexes) {
    Int32List list = {indexes.data(), int32_t(indexes.size()), 0};
    UnsafeConcurrentHashTable* table = idMap.table;
    ReleaseInstanceHandles(&list, allocators.Record(), &store.Store(), &table);
    for (int32_t index : indexes) {
      auto found = model.find(index);
      // Skips -1, indexes never created and the second mention of an index released earlier in the
      // same list. The kernel has to ignore the same entries for the two to stay equal.
      if (found == model.end()) continue;
      globalModel.Release(index);
      typeModels[found->second.type].Release(found->second.perTypeIndex);
      // Needs the id from the model entry, so the entry itself is erased last.
      ids.erase(found->second.id);
      model.erase(found);
    }
  }

  // What the engine does between the calls: store each renderer's id (as
  // the renderer update does), and give slots flags, bits and extra bytes.
  void Decorate(std::mt19937& random) {
    InstanceDataStore& s = store.Store();
    int32_t flag800 = 0;
    for (auto& [index, instance] : model) {
      const int32_t slot = store.SlotOf(index);
      s.rendererId[slot] = instance.id;
      // The two flag values differ in bit 0x800: 0x810 has it and 0x285 does not. About half of
      // the slots therefore count towards the 0x800 counter.
      instance.flags = uint16_t(random() % 2 ? 0x800 | 0x10 : 0x285);
      s.renderers[slot].flags = instance.flags;
      flag800 += instance.flags & 0x800 ? 1 : 0;
      for (int b = 0; b < InstanceDataStoreFixture::kBitSets; ++b) {
        instance.bits[b] = random() % 2;
        store.SetBit(InstanceDataStoreFixture::BitSet(b), slot, instance.bits[b]);
      }
      instance.extra = uint8_t(random());
      store.ExtraBytes(1, 0)[slot] = instance.extra;
    }
    // Every live instance has just been given new flags, so the counter is set to the full count
    // and not adjusted. Later releases have to keep it right, which the recount in
    // ExpectMatchesModel checks.
    store.SetFlag800Count(flag800);
  }

  // `decorated` adds the flags, renderer ids, bits and extra bytes that Decorate wrote. Pass false
  // when slots were created since the last Decorate, or when it never ran; handles, maps and
  // counters are compared either way.
  void ExpectMatchesModel(bool decorated) {
    InstanceDataStore& s = store.Store();
    ASSERT_EQ(store.SlotCount(), int32_t(model.size()));
    std::vector<std::set<int32_t>> perType(64);
    int32_t flag800 = 0;
    for (int32_t slot = 0; slot < store.SlotCount(); ++slot) {
      const int32_t index = s.instanceIndex[slot];
      ASSERT_EQ(store.SlotOf(index), slot) << "map and slots are inverse";
      auto found = model.find(index);
      ASSERT_NE(found, model.end()) << index;
      const ModelInstance& instance = found->second;
      // The type takes the low six bits, which is why types stop at 63. Per-type index 2 of type 5
      // gives 2 * 64 + 5 = 133.
      ASSERT_EQ(s.handle[slot], instance.perTypeIndex << 6 | instance.type) << index;
      // insert reports false for a value already in the set, so two instances of one type sharing
      // a per-type index fail here.
      ASSERT_TRUE(perType[instance.type].insert(instance.perTypeIndex).second) << "per-type index used twice";
      flag800 += s.renderers[slot].flags & 0x800 ? 1 : 0;
      if (decorated) {
        ASSERT_EQ(s.renderers[slot].flags, instance.flags);
        ASSERT_EQ(s.rendererId[slot], instance.id);
        for (int b = 0; b < InstanceDataStoreFixture::kBitSets; ++b) {
          ASSERT_EQ(store.Bit(InstanceDataStoreFixture::BitSet(b), slot), instance.bits[b]) << b;
        }
        ASSERT_EQ(store.ExtraBytes(1, 0)[slot], instance.extra);
      }
    }
    int32_t mapped = 0;
    // The loop above showed that each slot's index maps back to it. Equal totals now rule out map
    // entries left over from released instances.
    for (int32_t i = 0; i < store.MapLength(); ++i) mapped += store.SlotOf(i) >= 0 ? 1 : 0;
    EXPECT_EQ(mapped, store.SlotCount());
    EXPECT_EQ(store.Flag800Count(), flag800) << "the 0x800 counter equals a recount";
    std::map<uint64_t, int32_t> mapContents;
    for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(idMap.table)) {
      int32_t value;
      std::memcpy(&value, idMap.table->ValueAt(entry, 4), 4);
      mapContents[key] = value;
    }
    // Whole maps are compared, so an id that was not removed fails just like one that is missing.
    EXPECT_EQ(mapContents, ids);
    EXPECT_EQ(allocators.Global()->counters->next, globalModel.Next());
  }

  std::vector<int32_t> LiveIndexes() const {
    std::vector<int32_t> live;
    for (const auto& entry : model) live.push_back(entry.first);
    return live;
  }

  InstanceDataStoreFixture store;
  IndexAllocatorsFixture allocators;
  ConcurrentTableRecord idMapRecord;
  UnsafeConcurrentHashTableRef idMap = {};
  // Keyed by instance index, while `ids` holds what the id map should contain, from renderer id to
  // instance index. Both change together on a create or release; a retype leaves `ids` alone.
  std::map<int32_t, ModelInstance> model;
  std::map<uint64_t, int32_t> ids;

 private:
  void ApplyModel(int32_t op, const std::vector<uint64_t>& newIds, const std::vector<int16_t>& types,
                  std::vector<int32_t>* indexes) {
    // Operation 1 creates, 2 changes types and 3 creates for negative indexes and changes types
    // for the rest. Other numbers leave everything as it is, the index list included.
    if (op < 1 || op > 3) return;
    for (size_t r = 0; r < newIds.size(); ++r) {
      // A list with one type serves all the ids.
      const int32_t type = types.size() == 1 ? types[0] : types[r];
      int32_t& index = (*indexes)[r];
      if (op == 1 || (op == 3 && index < 0)) {
        // A refused type takes nothing from either allocator, so the next accepted id gets the
        // index this one would have had.
        if (type < 0 || type >= 64) {
          index = -1;
          continue;
        }
        // Indexes are taken in the order of the ids, across both inner lists. The kernel has to do
        // the same, or the index lists compared in Assign would differ.
        index = globalModel.Take();
        ModelInstance instance = {newIds[r], type, typeModels[type].Take(), 0x285, {false, false, false, false, true}, 255};
        model[index] = instance;
        ids.emplace(newIds[r], index);
        // The renderer update stores the id that a release later removes.
        store.RendererId()[store.SlotOf(index)] = newIds[r];
      } else if (index >= 0 && model.count(index) && type >= 0 && type < 64 && model[index].type != type) {
        // Reached for a live instance whose new type is valid and different. It keeps its instance
        // index and its id; just the per-type index is given back to the old type's allocator and
        // taken anew from the new one's.
        ModelInstance& instance = model[index];
        typeModels[instance.type].Release(instance.perTypeIndex);
        instance.type = type;
        instance.perTypeIndex = typeModels[type].Take();
      }
    }
  }

  IndexAllocatorModel globalModel;
  IndexAllocatorModel typeModels[64];
};

using KERNLIB_SUITE(InstanceHandles) = KernelTest;

TEST_F(KERNLIB_SUITE(InstanceHandles), RandomAssignRetypeReleaseSequencesKeepEveryInvariant) {
  std::mt19937 random(31);
  InstanceWorld world;
  // The counter never repeats an id, and starting above 32 bits gives all ids a non-zero upper
  // half.
  uint64_t nextId = 0x100000000ull;
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    const int what = int(random() % 4);
    std::vector<int32_t> live = world.LiveIndexes();
    // With fewer than eight live instances the step creates more, so the other branches never draw
    // from an empty list, where the modulo would divide by zero.
    if (what == 0 || live.size() < 8) {
      const int32_t count = 1 + int32_t(random() % 12);
      std::vector<uint64_t> ids;
      std::vector<int16_t> types;
      for (int32_t r = 0; r < count; ++r) {
        ids.push_back(nextId++ * 7919);
        // About one type in twenty is 64, the first value past the valid range, so refusals are
        // mixed in with normal creations.
        types.push_back(int16_t(random() % 20 == 0 ? 64 : random() % 6));
      }
      if (random() % 4 == 0) types.resize(1);
      // The -7 has to be overwritten by an index or by -1, so an entry the kernel left untouched
      // stands out.
      world.Assign(1, ids, types, std::vector<int32_t>(count, -7));
    } else if (what == 1) {
      std::vector<int32_t> indexes;
      std::vector<int16_t> types;
      std::vector<uint64_t> ids;
      for (int k = 0; k < 6; ++k) {
        // An index may be drawn more than once, so one call can retype the same instance several
        // times.
        indexes.push_back(random() % 5 == 0 ? -1 : live[random() % live.size()]);
        types.push_back(int16_t(random() % 6));
        ids.push_back(nextId++);
      }
      // Operation 3 creates for the -1 entries and retypes the others.
      world.Assign(random() % 2 ? 2 : 3, ids, types, indexes);
    } else {
      // Neither entry names an instance: one is negative and the other lies far past any index
      // used here.
      std::vector<int32_t> released = {-1, 100000};
      for (int k = 0; k < 5; ++k) released.push_back(live[random() % live.size()]);
      released.push_back(released.back());  // twice in one call
      world.Release(released);
    }
    // Runs after each step so that slots created in it have known contents before the full
    // comparison.
    world.Decorate(random);
    world.ExpectMatchesModel(true);
    // An ASSERT in ExpectMatchesModel leaves just that function, so the loop has to ask for the
    // failure itself and stop before later steps add more noise.
    if (HasFatalFailure()) return;
  }
  world.Release(world.LiveIndexes());
  world.ExpectMatchesModel(false);
  EXPECT_EQ(world.store.SlotCount(), 0);
}

TEST_F(KERNLIB_SUITE(InstanceHandles), OperationsAndTypesTheEngineGetsWrongChangeNothing) {
  InstanceWorld world;
  const std::vector<int32_t> created = world.Assign(1, {11, 12, 13}, {5}, {0, 0, 0});
  EXPECT_THAT(created, ElementsAre(0, 1, 2));
  // Handle() covers the whole store, where unused slots hold other values, so the three handles 5,
  // 69 and 133 are looked for among all of them.
  EXPECT_THAT(world.store.Handle(), ::testing::IsSupersetOf({0 << 6 | 5, 1 << 6 | 5, 2 << 6 | 5}));

  // Same type: nothing moves; another operation: nothing at all.
  const std::vector<int32_t> handles(world.store.Handle().begin(), world.store.Handle().begin() + 3);
  world.Assign(2, {11, 12, 13}, {5}, created);
  world.Assign(4, {11, 12, 13}, {7}, created);
  // The three types lie just below, just above and well above the valid range 0 to 63.
  world.Assign(2, {11, 12, 13}, {-1, 64, 99}, created);
  EXPECT_THAT(std::vector<int32_t>(world.store.Handle().begin(), world.store.Handle().begin() + 3),
              ElementsAreArray(handles));
  world.ExpectMatchesModel(false);

  // A refused type creates nothing and reports -1.
  EXPECT_THAT(world.Assign(1, {21, 22}, {64, 3}, {0, 0}), ElementsAre(-1, 3));
  // The accepted id 22 got index 3, right after the live 0 to 2, so refusing id 21 used up no
  // index.
  world.ExpectMatchesModel(false);
}

// The kernels alone, without the renderer update between them: what the
// id map holds after creations and releases.
class IdMapWorld {
 public:
  IdMapWorld() : store_(64, 1), idMapRecord_(kThreadIndexes) {
    idMap_ = {idMapRecord_.table(), kEngineAllocator, 0};
  }
  int32_t Create(uint64_t id) {
    UnsafeArrayList inner = {&id, 1, 1, {1, 0}, 0};
    UnsafeArrayList lists = {&inner, 1, 1, {1, 0}, 0};
    int16_t type = 3;
    UnsafeArrayList types = {&type, 1, 1, {1, 0}, 0};
    // Differs from -1, so a caller can tell a refusal from an entry that was never written.
    int32_t index = -7;
    UnsafeArrayList indexes = {&index, 1, 1, {1, 0}, 0};
    AssignInstanceHandles(1, &lists, &types, allocators_.Record(), &store_.Store(), &indexes, &idMap_);
    return index;
  }
  void Release(int32_t index) {
    Int32List list = {&index, 1, 0};
    UnsafeConcurrentHashTable* table = idMap_.table;
    ReleaseInstanceHandles(&list, allocators_.Record(), &store_.Store(), &table);
  }
  std::map<uint64_t, int32_t> Map() {
    std::map<uint64_t, int32_t> contents;
    for (const auto& [entry, key] : ChainedEntries<GoldenKey64>(idMap_.table)) {
      std::memcpy(&contents[key], idMap_.table->ValueAt(entry, 4), 4);
    }
    return contents;
  }
  InstanceDataStoreFixture& Store() { return store_; }
  IndexAllocatorsFixture& Allocators() { return allocators_; }

 private:
  InstanceDataStoreFixture store_;
  IndexAllocatorsFixture allocators_;
  ConcurrentTableRecord idMapRecord_;
  UnsafeConcurrentHashTableRef idMap_;
};

TEST_F(KERNLIB_SUITE(InstanceHandles), AReleaseBeforeAnyUpdateTakesTheRenderersIdOutOfTheMap) {
  IdMapWorld world;
  const int32_t first = world.Create(1234);
  ASSERT_EQ(first, 0);
  // The creation itself stores the id in the slot. That is what lets a release that comes before
  // any renderer update find the key to remove.
  EXPECT_EQ(world.Store().RendererId()[0], 1234u);
  world.Release(first);
  const int32_t second = world.Create(999);
  // An entry for 1234 left behind by the release would show up here as a second one.
  EXPECT_EQ(world.Map(), (std::map<uint64_t, int32_t>{{999, second}}));
  // Creating the released id again has to succeed; a stale key in the map would get it refused as
  // already held.
  const int32_t again = world.Create(1234);
  ASSERT_GE(again, 0);
  EXPECT_EQ(world.Map(), (std::map<uint64_t, int32_t>{{999, second}, {1234, again}}));
}

TEST_F(KERNLIB_SUITE(InstanceHandles), AnIdTheMapCannotTakeCreatesNoInstance) {
  struct Case {
    const char* what;
    bool allocationsFail;
    uint64_t id;
  };
  const Case cases[] = {{"an id the map holds", false, 11}, {"a map that cannot grow", true, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdMapWorld world;
    // An index freed once first, so that giving one back needs no
    // allocation; then eight ids fill the map's eight entries.
    world.Release(world.Create(99));
    // Index 0, freed by the release of 99, goes to id 11, and the others follow up to index 7 for
    // id 18.
    for (uint64_t id = 11; id < 19; ++id) ASSERT_GE(world.Create(id), 0);
    const std::map<uint64_t, int32_t> before = world.Map();
    const int32_t slots = world.Store().SlotCount();
    if (c.allocationsFail) host.FailAllocationsAfter(0);
    EXPECT_EQ(world.Create(c.id), -1);
    // Allocations have to work again before the creation of 50 below, which needs the full map to
    // grow.
    host.FailAllocationsAfter(-1);
    EXPECT_EQ(world.Map(), before);
    EXPECT_EQ(world.Store().SlotCount(), slots);
    // Nothing was kept: the next instance gets the index and per-type
    // index the refused one took.
    const int32_t next = world.Create(50);
    // Ids 11 to 18 hold 0 to 7, so the refused creation took 8. Getting 8 again for both the index
    // and the per-type index shows that both were given back; with type 3 the handle is 8 * 64 + 3
    // = 515.
    EXPECT_EQ(next, 8);
    EXPECT_EQ(world.Store().Handle()[size_t(world.Store().SlotOf(next))], 8 << 6 | 3);
  }
}

TEST_F(KERNLIB_SUITE(InstanceHandles), RemovingTheLastSlotFreesItsListAndMovesNothing) {
  InstanceWorld world;
  world.Assign(1, {1, 2, 3}, {0}, {0, 0, 0});
  InstanceDataStore& store = world.store.Store();
  // Slot 2 owns a material list, as the renderer update leaves it.
  MaterialListRecord& record = store.materials[2];
  record.list.allocator = {4, 0};
  // Gives the record a real allocation, so the release has a list to free through the allocator
  // stored in it.
  UnsafeArrayList::ChangeCapacity<8, 8>(&record.list, &record.list.allocator, 8);
  record.written = 1;
  record.materialCount = 5;
  // A marker in another slot, which has to be unchanged after the release.
  store.materials[0].materialCount = 3;
  world.Release({2});
  EXPECT_EQ(world.store.SlotCount(), 2);
  EXPECT_EQ(world.store.SlotOf(2), -1);
  MaterialListRecord zero;
  // memset also clears padding bytes, which the memcmp below compares along with the fields.
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&store.materials[2], &zero, sizeof(zero)), 0);
  EXPECT_EQ(store.materials[0].materialCount, 3);
  EXPECT_EQ(world.store.SlotOf(0), 0);
  EXPECT_EQ(world.store.SlotOf(1), 1);

  // Removing the first slot moves the last one into it, list record included.
  store.materials[1].materialCount = 9;
  world.Release({0});
  // Instance 1 keeps its index and changes its slot from 1 to 0, so the map has to follow the
  // move. The vacated slot is zeroed, or two slots would name the same list.
  EXPECT_EQ(world.store.SlotOf(1), 0);
  EXPECT_EQ(store.materials[0].materialCount, 9);
  EXPECT_EQ(store.materials[1].materialCount, 0);
  world.ExpectMatchesModel(false);
}

// Instances 0..n-1 created with random types; returns the world.
void CreateMany(InstanceWorld* world, int32_t count, std::mt19937& random) {
  std::vector<uint64_t> ids;
  std::vector<int16_t> types;
  for (int32_t r = 0; r < count; ++r) {
    // The id look-up test rebuilds ids with the same base and step, so the two formulas have to
    // stay alike.
    ids.push_back(0xABC00000ull + uint64_t(r) * 131);
    types.push_back(int16_t(random() % 5));
  }
  world->Assign(1, ids, types, std::vector<int32_t>(count, 0));
}

using KERNLIB_SUITE(InstanceIndexJobs) = KernelTest;

TEST_F(KERNLIB_SUITE(InstanceIndexJobs), PackedIndexesOnOneAndManyThreadsMatchTheModel) {
  std::mt19937 random(41);
  InstanceWorld world;
  CreateMany(&world, 300, random);
  world.Release({3, 77, 150});
  // Type slots: type t -> slot 4 - t (type 4 has none); bases per slot.
  std::vector<int32_t> typeSlots = {4, 3, 2, 1, -1};
  // Indexed by type slot and not by type: an instance of type 0 with per-type index 2 goes through
  // slot 4 and becomes 5000 + 2 = 5002.
  std::vector<int32_t> bases = {1000, 2000, 3000, 4000, 5000};
  UnsafeArrayList typeSlotList = {typeSlots.data(), 4, 5, {1, 0}, 0};  // type 4 is past the table
  std::vector<int32_t> input;
  // Mixes in negative entries, the three released indexes and 300 to 309, which were never
  // created; all of these have to come out as -1.
  for (int32_t k = 0; k < 400; ++k) input.push_back(k % 9 == 0 ? -1 : int32_t(random() % 310));
  std::vector<int32_t> expected;
  for (int32_t index : input) {
    auto found = world.model.find(index);
    if (found == world.model.end() || found->second.type >= 4) {
      expected.push_back(-1);
    } else {
      expected.push_back(found->second.perTypeIndex + bases[typeSlots[found->second.type]]);
    }
  }
  for (int32_t threads : {1, kThreads}) {
    for (int32_t batch = 1; batch <= 7; ++batch) {
      // A filler that is neither -1 nor a possible result, made anew for each run, so an entry
      // that some thread skipped can't pass on an old value.
      std::vector<int32_t> output(input.size(), 0x55555555);
      HandlesToGlobalIndicesData data = {};
      data.store = world.store.Store();
      data.baseOfTypeSlot = bases.data();
      data.typeSlots = &typeSlotList;
      data.instanceIndexes = input.data();
      data.packedIndexes = output.data();
      RangeShape shape;
      shape.batchSize = batch;
      shape.shuffleSeed = uint32_t(batch);
      JobRunner::RunShared(reinterpret_cast<JobFunction>(&HandlesToGlobalIndicesJob), &data, int32_t(input.size()),
                           shape, threads);
      ASSERT_EQ(output, expected) << threads << " threads, batches of " << batch;
    }
  }
}

TEST_F(KERNLIB_SUITE(InstanceIndexJobs), IdLookupsOnOneAndManyThreadsCountTheirMisses) {
  std::mt19937 random(43);
  InstanceWorld world;
  CreateMany(&world, 200, random);
  world.Release({5, 6, 7});
  std::vector<std::vector<uint64_t>> lists(3);
  for (auto& list : lists) {
    // Draws from 230 ids, of which 200 were created and three of those released, so hits and
    // misses are mixed.
    for (int k = 0; k < 150; ++k) list.push_back(0xABC00000ull + uint64_t(random() % 230) * 131);
  }
  std::vector<UnsafeArrayList> headers;
  for (auto& list : lists) headers.push_back({list.data(), int32_t(list.size()), int32_t(list.size()), {1, 0}, 0});
  std::vector<ListRange> ranges;
  int32_t output = 0;
  for (int32_t l = 0; l < 3; ++l) {
    for (int32_t first = 0; first < 150;) {
      // The length is cut to what is left of the list: at element 140 a draw of 25 becomes 10.
      const int32_t count = std::min<int32_t>(1 + int32_t(random() % 40), 150 - first);
      ranges.push_back({l, first, output, count});
      first += count;
      // Runs on across the lists, so the ranges fill the 450 outputs without gaps or overlap
      // whatever order the threads take them in.
      output += count;
    }
  }
  std::vector<int32_t> expected;
  int32_t expectedMisses = 0;
  for (const ListRange& range : ranges) {
    // Ranges are walked in the order of their output positions, so push_back puts each answer at
    // the index where the job writes it.
    for (int32_t i = 0; i < range.count; ++i) {
      auto found = world.ids.find(lists[range.list][range.firstElement + i]);
      expected.push_back(found == world.ids.end() ? -1 : found->second);
      expectedMisses += found == world.ids.end() ? 1 : 0;
    }
  }
  // Guards the test itself: without a miss in the random ids the counter checks below would prove
  // little.
  ASSERT_GT(expectedMisses, 0);
  for (int32_t threads : {1, kThreads}) {
    for (int32_t batch = 1; batch <= 7; ++batch) {
      std::vector<int32_t> out(output, 0x55555555);
      // Starts at 3 to show that the job adds its misses to the count and does not overwrite it.
      int32_t misses = 3;
      LookupInstanceIndicesData data = {};
      data.ranges = ranges.data();
      data.idMap = world.idMap.table;
      data.idLists = headers.data();
      data.instanceIndexes = out.data();
      // The last batch size passes no counter, since the job has to fill the outputs without one
      // too.
      data.missCount = batch == 7 ? nullptr : &misses;
      RangeShape shape;
      shape.batchSize = batch;
      shape.shuffleSeed = uint32_t(batch + 10);
      JobRunner::RunShared(reinterpret_cast<JobFunction>(&LookupInstanceIndicesJob), &data, int32_t(ranges.size()),
                           shape, threads);
      ASSERT_EQ(out, expected) << threads << " threads, batches of " << batch;
      if (batch != 7) {
        EXPECT_EQ(misses, 3 + expectedMisses);
      }
    }
  }

  // A map without entries misses everything without looking.
  ConcurrentTableRecord empty(kThreadIndexes);
  // Filled with 0, which is a valid instance index, so the -1 entries have to be written by the
  // job.
  std::vector<int32_t> out(output, 0);
  int32_t misses = 0;
  LookupInstanceIndicesData data = {};
  data.ranges = ranges.data();
  data.idMap = empty.table();
  data.idLists = headers.data();
  data.instanceIndexes = out.data();
  data.missCount = &misses;
  JobRunner::RunShared(reinterpret_cast<JobFunction>(&LookupInstanceIndicesJob), &data, int32_t(ranges.size()),
                       RangeShape{3}, 4);
  EXPECT_THAT(out, ::testing::Each(-1));
  EXPECT_EQ(misses, output);
}

}  // namespace
KERNLIB_ISA_END
