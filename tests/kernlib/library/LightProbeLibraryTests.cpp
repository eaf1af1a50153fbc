// The light-probe kernels through their exports (kernlib.dll under Wine, the
// shared object on Linux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernlib/rendering/LightProbeQueries.h"
#include "tests/kernlib/library/InitializedLibraryTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using ::testing::ElementsAre;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using AnyUsesFunction = decltype(&layout::AnyUsesLightProbes);

using LightProbeLibrary = InitializedLibraryTest;

// The three jobs form a chain: the collected positions and hints feed the query, the query
// overwrites the hints, and the scatter job writes those back through the collected instance
// indexes.
TEST_F(LightProbeLibrary, OneInstanceIsCollectedQueriedAndGetsItsHintBack) {
  const auto anyUses = library.Export<AnyUsesFunction>("bca693a1a4ce76688da24668ab83b364");
  const auto collectJob = library.Export<JobFunction>("ee7932f2d26e0fb2075ceacb8fd2b910");
  const auto queryJob = library.Export<JobFunction>("f0c1de1e0e473dd1e2134aa9c2aedec8");
  const auto scatterJob = library.Export<JobFunction>("444a077de582689b80065c15567a7b1a");
  ASSERT_TRUE(anyUses && collectJob && queryJob && scatterJob);

  layout::InstanceDataStoreFixture store(4);
  store.MapIdentity(3);
  // Of the instances listed, only instance 1 is given this flag, and it is the only one the
  // collect job is expected to return. The -1 in the list must be passed over.
  store.Renderers()[1].flags = 0x10;
  store.WorldBounds()[1] = {{2.5f, 1.0f, -3.0f}, {1, 1, 1}};
  std::vector<int32_t> list = {0, -1, 1, 2};
  const kernlib::Int32List instances = {list.data(), 4, 0};
  EXPECT_EQ(anyUses(&instances, &store.Store()), 1);

  int32_t count = 0;
  // The fill of -9 differs from the expected hint of -1, so that check proves the job wrote the
  // value.
  std::vector<int32_t> queryInstances(4, -9), hints(4, -9);
  std::vector<float> positions(12, 0.0f);
  layout::CollectProbeQueriesData collect = {};
  collect.instanceIndexes = list.data();
  collect.store = store.Store();
  collect.queryCount = &count;
  collect.outInstanceIndexes = queryInstances.data();
  collect.outHints = hints.data();
  collect.outPositions = positions.data();
  JobRunner::RunShared(collectJob, &collect, 4, RangeShape{64}, 2);
  // The count sizes the query and the scatter run below, and the coefficient and occlusion buffers
  // have room for one query only, so a wrong count must end the test here.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(queryInstances[0], 1);
  EXPECT_EQ(hints[0], -1);
  EXPECT_THAT(std::vector<float>(positions.begin(), positions.begin() + 3), ElementsAre(2.5f, 1.0f, -3.0f));

  std::vector<float> coefficients(27), occlusion(4);
  layout::QueryLightProbesData query = {};
  query.queryCount = count;
  query.positions = positions.data();
  query.hints = hints.data();
  query.coefficients = coefficients.data();
  query.occlusion = occlusion.data();
  // The query job runs as one item with the number of queries in its record, while the scatter job
  // below runs over one item per query.
  JobRunner::RunShared(queryJob, &query, 1, RangeShape{}, 1);
  EXPECT_EQ(hints[0], EngineHost::ProbeHintAt(positions.data()));

  layout::ScatterProbeResultsData scatter = {};
  scatter.instanceIndexes = queryInstances.data();
  scatter.values = hints.data();
  scatter.store = store.Store();
  JobRunner::RunShared(scatterJob, &scatter, count, RangeShape{}, 1);
  // Query 0 belongs to instance 1, so its hint lands in element 1. Instance 0 was listed but not
  // collected, and its value stays -1.
  EXPECT_EQ(store.EngineValue()[1], EngineHost::ProbeHintAt(positions.data()));
  EXPECT_EQ(store.EngineValue()[0], -1);
}

}  // namespace
