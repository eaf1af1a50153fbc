/*
 * Tests the kernels that take renderer instances through a light probe lookup: finding out whether
 * any instance needs one, collecting a query for each that does, running the queries in batches of
 * eight, and writing the resulting hints back. The store's EngineValue links the two ends, since
 * collecting reads the hint from it and scattering writes the new one there. Each test sets up its
 * own input, so no stage here depends on another's output.
 */
#include "kernlib/rendering/LightProbeQueries.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

constexpr int32_t kThreads = 15;

RangeShape Shape(int32_t batch, uint32_t seed) {
  RangeShape shape;
  shape.batchSize = batch;
  shape.shuffleSeed = seed;
  return shape;
}

using KERNLIB_SUITE(LightProbeQueries) = KernelTest;

TEST_F(KERNLIB_SUITE(LightProbeQueries), AnyUsesLightProbesLooksForTheProbeFlagsOfMappedInstances) {
  InstanceDataStoreFixture store(8);
  store.MapInstances({0, 1, 2, 3}, 6);  // instances 4 and 5 have no slot
  store.Renderers()[0].flags = 0x30;
  store.Renderers()[1].flags = 0x0f;
  // An instance counts when flags & 0x70 equals 0x10. 0x91 passes because bits 0x80 and 0x01 lie
  // outside the mask, while 0x30 and 0x50 fail for having a second bit inside it.
  store.Renderers()[2].flags = 0x91;     // 0x10 with 0x70 otherwise clear
  store.Renderers()[3].flags = 0x50;
  struct Case {
    std::vector<int32_t> indexes;
    int32_t expected;
  };
  const Case cases[] = {{{}, 0}, {{-1, -5}, 0}, {{0, 1, 3}, 0}, {{0, 1, 2}, 1}, {{4, 5, 99}, 0}, {{-1, 2}, 1}};
  for (const Case& c : cases) {
    // The list record needs a pointer to non-const data, which the const case can't give, hence
    // the copy.
    std::vector<int32_t> indexes = c.indexes;
    const kernlib::Int32List list = {indexes.data(), int32_t(indexes.size()), 0};
    EXPECT_EQ(AnyUsesLightProbes(&list, &store.Store()), c.expected) << ::testing::PrintToString(c.indexes);
  }
}

using Query = std::tuple<int32_t, int32_t, float, float, float>;

TEST_F(KERNLIB_SUITE(LightProbeQueries), CollectedQueriesMatchTheModelOnOneAndManyThreads) {
  std::mt19937 random(81);
  constexpr int32_t kInstances = 600;
  InstanceDataStoreFixture store(kInstances);
  store.MapIdentity(kInstances);
  std::vector<int32_t> list;
  // The list mixes -1, indexes past the 600 instances and repeats. A repeated instance gets a
  // query for each time it is listed.
  for (int32_t i = 0; i < 900; ++i) list.push_back(random() % 7 == 0 ? -1 : int32_t(random() % 650));
  for (int32_t s = 0; s < kInstances; ++s) {
    store.Renderers()[s].flags = uint16_t(random() % 3 == 0 ? 0x10 | (random() % 2 ? 0x80 : 0) : 0x20);
    // An instance with a lighting index of 0 or more must not be queried, even when its flags ask
    // for probes.
    store.LightingIndex()[s] = int16_t(random() % 3 == 0 ? int32_t(random() % 5) : -1);
    store.EngineValue()[s] = int32_t(random());
    // Eighths below 125 are exact in a float, so the copied positions can be compared for
    // equality.
    for (float& x : store.WorldBounds()[s].centre) x = float(random() % 1000) / 8.0f;
  }
  std::multiset<Query> expected;
  for (int32_t index : list) {
    if (index < 0 || index >= kInstances) continue;
    if ((store.Renderers()[index].flags & 0x70) != 0x10 || store.LightingIndex()[index] >= 0) continue;
    const float* c = store.WorldBounds()[index].centre;
    expected.insert({index, store.EngineValue()[index], c[0], c[1], c[2]});
  }
  // Guards against a seed that leaves hardly any queries, which would let the comparisons below
  // pass without showing much.
  ASSERT_GT(expected.size(), 50u);
  for (int32_t threads : {1, kThreads}) {
    for (int32_t batch : {1, 2, 3, 4, 5, 6, 7, 64, 150}) {  // 150: more than one mask word per range
      SCOPED_TRACE(testing::Message() << threads << " threads, batches of " << batch);
      const int32_t start = 5;  // the engine zeroes the counter; these kernels never do
      int32_t counter = start;
      // Room for every list entry to become a query after the first `start` slots.
      std::vector<int32_t> outIndexes(list.size() + start, -9), outHints(list.size() + start, -9);
      std::vector<float> outPositions(3 * (list.size() + start), -9.0f);
      CollectProbeQueriesData data = {};
      data.instanceIndexes = list.data();
      data.store = store.Store();
      data.queryCount = &counter;
      data.outInstanceIndexes = outIndexes.data();
      data.outHints = outHints.data();
      data.outPositions = outPositions.data();
      JobRunner::RunShared(reinterpret_cast<JobFunction>(&CollectProbeQueriesJob), &data, int32_t(list.size()),
                           Shape(batch, uint32_t(batch * 3 + threads)), threads);
      // Has to stop the test on a mismatch, because the counter bounds the reads below.
      ASSERT_EQ(counter, start + int32_t(expected.size()));
      // Threads claim output slots in no fixed order, so the results are compared as multisets,
      // which also keep count of repeated queries.
      std::multiset<Query> got;
      for (int32_t q = start; q < counter; ++q) {
        got.insert({outIndexes[q], outHints[q], outPositions[3 * q], outPositions[3 * q + 1], outPositions[3 * q + 2]});
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(outIndexes[start - 1], -9);
    }
  }
}

TEST_F(KERNLIB_SUITE(LightProbeQueries), QueriesRunInBatchesOfEightWithTheEnginesStrides) {
  for (int32_t queries : {13, 1, 64, 99}) {
    SCOPED_TRACE(queries);
    // The log is counted below, so calls from the previous query count must not remain in it.
    host.ClearLogs();
    std::vector<float> positions(3 * queries), coefficients(27 * queries, -1.0f), occlusion(4 * queries, -1.0f);
    std::vector<int32_t> hints(queries, -1);
    for (int32_t q = 0; q < 3 * queries; ++q) positions[q] = float(q) * 0.25f;
    int context = 0;
    QueryLightProbesData data = {};
    data.queryCount = queries;
    data.context = &context;
    data.positions = positions.data();
    data.hints = hints.data();
    data.coefficients = coefficients.data();
    data.occlusion = occlusion.data();
    const int32_t jobs = (queries + 7) / 8 + 2;  // two more than needed: they query nothing
    JobRunner::RunShared(reinterpret_cast<JobFunction>(&QueryLightProbesJob), &data, jobs, Shape(1, 3), 4);
    std::vector<EngineHost::ProbeCall> calls = host.ProbeCalls();
    ASSERT_EQ(int32_t(calls.size()), (queries + 7) / 8);
    // Calls are logged in whatever order the threads make them. Sorting by position pointer makes
    // call j the one for batch j.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.positions < b.positions; });
    for (size_t j = 0; j < calls.size(); ++j) {
      EXPECT_EQ(calls[j].context, &context);
      // Each stride is eight queries' worth: 24 floats of positions, 8 hints, 216 coefficients and
      // 32 occlusion values.
      EXPECT_EQ(calls[j].positions, positions.data() + 24 * j);
      EXPECT_EQ(calls[j].hints, hints.data() + 8 * j);
      EXPECT_EQ(calls[j].coefficients, coefficients.data() + 27 * 8 * j);
      EXPECT_EQ(calls[j].occlusion, occlusion.data() + 32 * j);
      // The last batch takes what is left: 99 queries make 13 calls, the last with 99 - 96 = 3.
      EXPECT_EQ(calls[j].count, std::min<int32_t>(8, queries - int32_t(8 * j)));
    }
    if (queries == 13) {
      EXPECT_EQ(calls[1].count, 5);
    }
    for (int32_t q = 0; q < queries; ++q) {
      float c[27], o[4];
      // The expected values are worked out again from each query's position, so a result stored
      // under the wrong query shows up.
      EngineHost::ProbeValuesAt(&positions[3 * q], c, o);
      ASSERT_EQ(std::memcmp(c, &coefficients[27 * q], sizeof(c)), 0) << q;
      ASSERT_EQ(std::memcmp(o, &occlusion[4 * q], sizeof(o)), 0) << q;
      ASSERT_EQ(hints[q], EngineHost::ProbeHintAt(&positions[3 * q]));
    }
  }
}

TEST_F(KERNLIB_SUITE(LightProbeQueries), ResultsGoBackToTheHintsOfMappedInstances) {
  InstanceDataStoreFixture store(10);
  // Only instance 1 has a slot equal to its own number, so a kernel that took instance numbers for
  // slots would put the values in the wrong places. Instance 4 has no slot.
  store.MapInstances({3, 1, 0, 2}, 5);
  std::vector<int32_t> instances = {0, 2, -1, 4, 3};
  // values[i] belongs to instances[i]. 300 is paired with -1 and 400 with the unmapped instance 4,
  // so neither may be stored.
  std::vector<int32_t> values = {100, 200, 300, 400, 500};
  ScatterProbeResultsData data = {};
  data.instanceIndexes = instances.data();
  data.values = values.data();
  data.store = store.Store();
  JobRunner::RunShared(reinterpret_cast<JobFunction>(&ScatterProbeResultsJob), &data, 5, Shape(2, 1), 3);
  EXPECT_EQ(store.EngineValue()[store.SlotOf(0)], 100);
  EXPECT_EQ(store.EngineValue()[store.SlotOf(2)], 200);
  EXPECT_EQ(store.EngineValue()[store.SlotOf(3)], 500);
  // Instance 1 is not in the list and must keep its old value.
  EXPECT_EQ(store.EngineValue()[store.SlotOf(1)], -1);
}

}  // namespace
KERNLIB_ISA_END
