// The id-set and mask-id kernels as the engine reaches them: through their
// exports (kernlib.dll under Wine, the shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernlib/rendering/IdSets.h"
#include "kernlib/rendering/MaskIds.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/MaskIdRegistryFixture.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using ::testing::ElementsAre;
namespace layout = kernlib::KERNLIB_ISA;
using Renderer = layout::DescriptionBatchFixture::Renderer;

using GetOrCreateFunction = decltype(&layout::GetOrCreateMaskIds);
using CountFunction = decltype(&layout::CountExtraMaskRenderers);
using FilterFunction = decltype(&layout::FilterMappedIds);

using IdSetLibrary = InitializedLibraryTest;

// Renderers with the same description must share a mask id, so the four descriptions should
// produce three ids.
TEST_F(IdSetLibrary, MaskIdsComeThroughTheExports) {
  const auto getOrCreate = library.Export<GetOrCreateFunction>("29d7ac1a1e0fddcfd7411b9b6f38b2f7");
  const auto count = library.Export<CountFunction>("e93ce5c54d192b32036dd6e7fa40bc7b");
  ASSERT_TRUE(getOrCreate && count);

  layout::MaskIdRegistryFixture registry(host.ThreadIndexCount());
  layout::MaskSettings settings = {};
  settings.lightProbeBit = 40;
  settings.lightingIndexBit = 41;
  settings.extraMask = 0x8;
  layout::DescriptionBatchFixture batch({{{0x0010, -1}, {0x0810, -1}, {0x0010, 2}, {0x0010, -1}}}, true, true);
  // -2 is not among the expected ids, so an entry left unwritten would show.
  std::vector<int16_t> ids(4, -2);
  int16_t* output = ids.data();
  const uint64_t caller = 0;
  EXPECT_EQ(getOrCreate(registry.Pointer(), &settings, &batch.Batch(), &caller, false, &output), 0);
  // The first and last descriptions are identical and both get id 0. The second differs in its
  // flags and the third in its second number, so each of them gets a new id.
  EXPECT_THAT(ids, ElementsAre(0, 1, 2, 0));
  // The flags 0x0810 differ from 0x0010 by 0x0800, and that bit is what brings the extra mask 0x8
  // into id 1.
  EXPECT_EQ(registry.MaskOfId().at(1), 1ull << 40 | 0x8);
  // Ids 0 and 1 come from descriptions whose second number is -1; id 2, made from the one with 2,
  // must not be listed under bit 40.
  EXPECT_THAT(registry.IdsOfBit(40), ElementsAre(0, 1));

  std::vector<layout::RendererRecord> records = {{1, 0x0800, 0, 0}, {1, 0x0010, 0, 0}, {1, 0x0810, 0, 0}};
  layout::UnsafeArrayList list = {records.data(), 3, 3, {1, 0}, 0};
  // The first and third records have 0x0800 set; 0x0010 alone does not count.
  EXPECT_EQ(count(&list), 2);
  registry.Free();
}

// The map filled by the first job is the input of both others: filter keeps the ids it contains,
// and addMissing collects those it does not.
TEST_F(IdSetLibrary, MapsAndSetsAreFilledAndFilteredThroughTheExports) {
  const auto mapAdd = library.Export<JobFunction>("18315121a9f14c7140ec55ec386d5f0f");
  const auto addMissing = library.Export<JobFunction>("fb9127074f4527bed65fcc452aa57d7e");
  const auto filter = library.Export<FilterFunction>("2a0e266ca2a780ed061790dce1577beb");
  ASSERT_TRUE(mapAdd && addMissing && filter);
  const int32_t threads = 4;
  // The host's count is set to the same 4 that sizes both tables and both runs, so the thread
  // indexes written into the job data stay within the tables.
  host.SetThreadIndexCount(threads);

  std::vector<uint64_t> keys = {5, 6, 7, 5, 9, 6};
  std::vector<uint64_t> values = {50, 60, 70, 51, 90, 61};
  layout::ConcurrentTableRecord map(threads);
  map.Reserve(16 * threads + 16, 8, 8);
  layout::ParallelMapAddData addData = {};
  addData.keys = keys.data();
  addData.values = values.data();
  addData.map = map.table();
  JobRunner::RunWithThreadIndex(mapAdd, &addData, sizeof(addData), offsetof(layout::ParallelMapAddData, threadIndex),
                                6, RangeShape{1, false, false, 3}, threads);
  // Keys 5 and 6 occur twice, so six adds leave the four keys 5, 6, 7 and 9. Which of two
  // competing values stays is not checked, since that may depend on thread timing.
  EXPECT_EQ(layout::ChainedEntries<layout::GoldenKey64>(map.table()).size(), 4u);

  std::vector<uint64_t> ids = {1, 5, 2, 9, 1};
  layout::UnsafeArrayList idList = {ids.data(), 5, 5, {1, 0}, 0};
  layout::UnsafeArrayList* filtered = nullptr;
  filter(map.table(), &idList, {4, 0}, &filtered);
  ASSERT_NE(filtered, nullptr);
  const auto* kept = static_cast<const uint64_t*>(filtered->pointer);
  // The kept ids stay in their input order, 5 before 9.
  EXPECT_THAT(std::vector<uint64_t>(kept, kept + filtered->length), ElementsAre(5, 9));
  // The filter allocates both the list header and its array, so the caller releases two blocks,
  // the array first because its address is in the header.
  EngineHost::ReleaseTracked(filtered->pointer, 4);
  EngineHost::ReleaseTracked(filtered, 4);

  layout::ConcurrentTableRecord missing(threads);
  missing.Reserve(16 * threads + 16, 8, 1);
  const kernlib::ListRange range = {0, 0, 0, 5};
  layout::AddMissingKeysData missingData = {};
  missingData.ranges = &range;
  missingData.idLists = &idList;
  missingData.map = map.table();
  missingData.missing = missing.table();
  JobRunner::RunWithThreadIndex(addMissing, &missingData, sizeof(missingData),
                                offsetof(layout::AddMissingKeysData, threadIndex), 1, RangeShape{}, threads);
  // Id 1 occurs twice in the list but must be recorded once. The entries are sorted before the
  // comparison because the order within a hash table is not part of the result.
  std::vector<uint64_t> missed;
  for (const auto& entry : layout::ChainedEntries<layout::GoldenKey64>(missing.table())) missed.push_back(entry.second);
  std::sort(missed.begin(), missed.end());
  EXPECT_THAT(missed, ElementsAre(1, 2));
  // Both tables must be freed inside the test, as TearDown reports any tracked block that is left.
  map.FreeStorage();
  missing.FreeStorage();
}

}  // namespace
