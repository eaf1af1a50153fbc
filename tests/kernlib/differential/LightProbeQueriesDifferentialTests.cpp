// Both sets of the light-probe kernels, over the same random store, collect,
// query and scatter the same bytes.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/LightProbeQueries.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using AnyUsesFunction = decltype(&layout::AnyUsesLightProbes);

using LightProbeQueriesDifferential = DifferentialTest;

// Three jobs form a chain: the first gathers queries from the instance list, the second evaluates
// them, and the third writes values back to the store. The query count from the first sets how
// much work the other two get, and the hints buffer passes through all three, so the order cannot
// change.
TEST_F(LightProbeQueriesDifferential, CollectQueryScatter) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    constexpr int32_t kInstances = 400;
    std::mt19937 random(91);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    layout::InstanceDataStoreFixture store(kInstances);
    store.MapIdentity(kInstances);
    for (int32_t s = 0; s < kInstances; ++s) {
      // The two flag values differ only in bit 0x20.
      store.Renderers()[s].flags = uint16_t(random() % 2 ? 0x10 : 0x30);
      store.LightingIndex()[s] = int16_t(random() % 4 == 0 ? 1 : -1);
      for (float& x : store.WorldBounds()[s].centre) x = value(random);
    }
    std::vector<int32_t> list;
    // Indexes run from -10 to 409, so some lie below or beyond the 400 instances. With 500 entries
    // and 420 possible values, some must repeat.
    for (int32_t i = 0; i < 500; ++i) list.push_back(int32_t(random() % (kInstances + 20)) - 10);
    const kernlib::Int32List instances = {list.data(), int32_t(list.size()), 0};
    outputs.AddValue(set.Get<AnyUsesFunction>(KernelSlot::AnyUsesLightProbes)(&instances, &store.Store()));

    int32_t count = 0;
    // The buffers have room for the case where the whole list qualifies.
    std::vector<int32_t> queryInstances(list.size()), hints(list.size());
    std::vector<float> positions(3 * list.size());
    layout::CollectProbeQueriesData collect = {};
    collect.instanceIndexes = list.data();
    collect.store = store.Store();
    collect.queryCount = &count;
    collect.outInstanceIndexes = queryInstances.data();
    collect.outHints = hints.data();
    collect.outPositions = positions.data();
    // One thread keeps the order of the collected queries fixed, and the later buffers follow that
    // order.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::CollectProbeQueriesJob), &collect, int32_t(list.size()),
                         RangeShape{64}, 1);

    std::vector<float> coefficients(27 * list.size()), occlusion(4 * list.size());
    layout::QueryLightProbesData query = {};
    query.queryCount = count;
    query.positions = positions.data();
    query.hints = hints.data();
    query.coefficients = coefficients.data();
    query.occlusion = occlusion.data();
    // Work is handed out in groups of eight queries, rounded up: 16 queries need two groups, 17
    // need three, and none need no group.
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::QueryLightProbesJob), &query, (count + 7) / 8,
                         RangeShape{1, false, false, 6}, 4);

    layout::ScatterProbeResultsData scatter = {};
    scatter.instanceIndexes = queryInstances.data();
    scatter.values = hints.data();
    scatter.store = store.Store();
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::ScatterProbeResultsJob), &scatter, count,
                         RangeShape{3, false, false, 2}, 4);

    outputs.AddValue(count);
    // Whole buffers are compared, not just the first count entries. The vectors start at zero, so
    // a write past the used part by one set would show.
    outputs.Add(queryInstances);
    outputs.Add(hints);
    outputs.Add(positions);
    outputs.Add(coefficients);
    outputs.Add(occlusion);
    outputs.Add(store.EngineValue());
  });
}

}  // namespace
