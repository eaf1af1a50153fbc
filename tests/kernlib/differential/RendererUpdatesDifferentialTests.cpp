// Both sets of the renderer update jobs, fed the same random descriptions
// and matrices, write the same bounds, windings, packed matrices and
// spheres.
#include <cstdint>
#include <random>
#include <vector>

#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "tests/kernlib/differential/DifferentialTest.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/rendering/TransformJobFixture.h"
#include "tests/support/EngineHost/JobRunner.h"

namespace {

using kernlib::KernelSlot;
using kernlib::ListRange;
using korvo::test::EngineHost;
using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
namespace layout = kernlib::KERNLIB_ISA;

using RendererUpdatesDifferential = DifferentialTest;

// The first pass computes world bounds from the matrices and local boxes, and the second runs the
// transform job over the same store with new matrices. Both passes change that store, so their
// order matters.
TEST_F(RendererUpdatesDifferential, BoundsAndTransforms) {
  ExpectSetsAgree([](EngineHost&, const SetEntries& set, OutputBytes& outputs) {
    constexpr int32_t kCount = 500;
    std::mt19937 random(71);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::vector<float> matrices(16 * kCount), previous(16 * kCount);
    std::vector<layout::InstanceBounds> bounds(kCount);
    // All 16 elements are random, so the matrices are not limited to plain rotations or scales.
    // These values stay within 10 of zero, while the previous ones reach 1000.
    for (float& x : matrices) x = value(random) / 100.0f;
    for (float& x : previous) x = value(random);
    for (auto& box : bounds) {
      for (float& x : box.centre) x = value(random);
      // Extents lie between -100 and 100, so negative ones are covered too.
      for (float& x : box.extents) x = value(random) / 10.0f;
    }
    layout::UnsafeArrayList matrixList = {matrices.data(), kCount, kCount, {1, 0}, 0};
    layout::UnsafeArrayList boundsList = {bounds.data(), kCount, kCount, {1, 0}, 0};
    layout::InstanceDataStoreFixture store(kCount);
    store.MapIdentity(kCount);
    std::vector<int32_t> instances(kCount);
    std::vector<ListRange> ranges;
    for (int32_t i = 0; i < kCount; ++i) instances[i] = i;
    // Ten ranges of 50 cover the 500 instances exactly. A count that is not a multiple of 50 would
    // make the last range run past the end of the arrays.
    for (int32_t first = 0; first < kCount; first += 50) ranges.push_back({0, first, first, 50});

    layout::InstanceUpdateJobRecord update = {};
    update.ranges = ranges.data();
    update.batch.matrices = &matrixList;
    update.batch.localBounds = &boundsList;
    // Only matrices and local bounds are supplied and the other members of the batch stay zero, so
    // the flags ask for nothing but bounds.
    update.batch.flags = layout::kUpdateBounds;
    update.batch.updateMode = layout::kUpdateModeNamedFieldsOnly;
    update.instanceIndexes = instances.data();
    update.store = store.Store();
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::UpdateInstanceDataJob), &update, int32_t(ranges.size()),
                         RangeShape{2, false, false, 4}, 4);
    // Recorded before the transform pass, which can overwrite the bounds in the store.
    outputs.Add(store.WorldBounds());

    // Different matrices for the transform pass; one thread keeps the
    // output order fixed.
    for (float& x : matrices) x = value(random) / 10.0f;
    layout::TransformJobFixture job(store.Store(), &matrices, &previous, instances, 50);
    job.record.fullUpdate = 1;
    JobRunner::RunShared(set.Get<JobFunction>(KernelSlot::UpdateInstanceTransformsJob), &job.record,
                         job.RecordCount(), RangeShape{}, 1);
    outputs.AddValue(job.counter);
    outputs.Add(job.outIndexes);
    outputs.Add(job.outMatrices);
    outputs.Add(job.outSpheres);
    outputs.Add(store.WorldBounds());
    // A matrix with a negative determinant mirrors the mesh and so flips its winding. Random signs
    // make about half of the matrices do so, which exercises both values of the bit.
    outputs.Add(store.Words(layout::InstanceDataStoreFixture::kFlippedWinding));
    outputs.Add(store.Words(layout::InstanceDataStoreFixture::kTransformDone));
  });
}

}  // namespace
