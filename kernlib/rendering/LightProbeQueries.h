#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/rendering/InstanceHandles.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The engine's light-probe interpolation over `count` queries: 3 floats of
// position, an int32 hint (which it may update), 27 spherical-harmonics
// floats and 4 occlusion floats per query.
using InterpolateLightProbesFunction = void (*)(void* context, const float* positions, int32_t* hints,
                                                float* coefficients, float* occlusion, int32_t count);

constexpr int32_t kProbeQueryBatch = 8;
constexpr int32_t kProbeCoefficients = 27;
constexpr int32_t kProbeOcclusionValues = 4;

// 1 when some listed instance's renderer takes interpolated light probes
// (TakesLightProbes), else 0. The list's count is unsigned.
int32_t AnyUsesLightProbes(const Int32List* instanceIndexes, const InstanceDataStore* store);

struct CollectProbeQueriesData {
  const int32_t* instanceIndexes;   // 0
  uint64_t unread8;
  InstanceDataStore store;          // 16
  int32_t* queryCount;              // 496: shared, zeroed by the engine
  int32_t* outInstanceIndexes;      // 504
  uint64_t unread512;
  int32_t* outHints;                // 520
  uint64_t unread528;
  float* outPositions;              // 536: 3 floats per query
};
static_assert(offsetof(CollectProbeQueriesData, store) == 16, "engine layout");
static_assert(offsetof(CollectProbeQueriesData, queryCount) == 496, "engine layout");
static_assert(offsetof(CollectProbeQueriesData, outInstanceIndexes) == 504, "engine layout");
static_assert(offsetof(CollectProbeQueriesData, outHints) == 520, "engine layout");
static_assert(offsetof(CollectProbeQueriesData, outPositions) == 536, "engine layout");

// Gathers the instances that need a probe query (no lighting index of their
// own, probes wanted) into the query arrays, one reservation per 64 indexes
// (parallel job over the instance list).
void CollectProbeQueriesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                            int32_t jobIndex);

struct QueryLightProbesData {
  int32_t queryCount;               // 0
  int32_t unread4;
  void* context;                    // 8: the engine's, passed through
  uint64_t unread16;
  const float* positions;           // 24
  uint64_t unread32;
  int32_t* hints;                   // 40
  uint64_t unread48;
  float* coefficients;              // 56
  uint64_t unread64;
  float* occlusion;                 // 72
};
static_assert(offsetof(QueryLightProbesData, context) == 8, "engine layout");
static_assert(offsetof(QueryLightProbesData, positions) == 24, "engine layout");
static_assert(offsetof(QueryLightProbesData, hints) == 40, "engine layout");
static_assert(offsetof(QueryLightProbesData, coefficients) == 56, "engine layout");
static_assert(offsetof(QueryLightProbesData, occlusion) == 72, "engine layout");

// Index j queries the batch of queries 8j .. min(8j + 8, Q) - 1 (parallel
// job over batches; a batch starting at or past Q is skipped).
void QueryLightProbesJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                         int32_t jobIndex);

struct ScatterProbeResultsData {
  const int32_t* instanceIndexes;   // 0
  uint64_t unread8;
  const int32_t* values;            // 16
  uint64_t unread24;
  InstanceDataStore store;          // 32
};
static_assert(offsetof(ScatterProbeResultsData, store) == 32, "engine layout");

// The query hint of each query's instance becomes its result value
// (parallel job over the queries).
void ScatterProbeResultsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                            int32_t jobIndex);

KERNLIB_ISA_END
